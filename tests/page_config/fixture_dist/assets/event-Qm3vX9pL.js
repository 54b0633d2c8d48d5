export const listenFor = (event, handler) => window.__HALVANE_BRIDGE__.listen(event, handler);
