// Stand-in page: shows that the module script ran and that the bridge is reachable.
const root = document.getElementById("root");
const bridge = window.__HALVANE_BRIDGE__;
root.textContent = bridge ? "Halvane stand-in page" : "Halvane stand-in page (no bridge)";
root.dataset.booted = "true";
