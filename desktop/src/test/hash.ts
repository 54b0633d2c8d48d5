/** Test helpers for the URL fragment. */
export function setHash(hash: string): void {
  window.history.replaceState(null, "", hash === "" ? window.location.pathname : hash);
}

/** Sets the fragment as a navigation would and delivers the fragment-change event. */
export function goTo(hash: string): void {
  setHash(hash);
  window.dispatchEvent(new HashChangeEvent("hashchange"));
}
