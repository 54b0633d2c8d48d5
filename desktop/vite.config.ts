import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The page lives under the window's content security policy: no inline
// script, no inline style, nothing from the network. So: relative base (the
// window serves dist/ from its own scheme), one module script and one
// stylesheet, and no asset is inlined as a data: URL.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  // Development builds load the page from this loopback server.
  server: { host: "127.0.0.1", port: 5174, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
    rollupOptions: {
      output: {
        // The two faces keep the names (geist-latin-var-*, geist-mono-latin-var-*).
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? "";
          if (name.startsWith("geist-mono-latin-wght-normal")) return "assets/geist-mono-latin-var-[hash][extname]";
          if (name.startsWith("geist-latin-wght-normal")) return "assets/geist-latin-var-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
});
