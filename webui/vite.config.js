import { defineConfig } from "vite";

// Relative asset paths: the plug-in serves the page under a per-window address.
export default defineConfig({
  base: "./",
  build: { outDir: "dist", assetsDir: "assets", emptyOutDir: true },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
