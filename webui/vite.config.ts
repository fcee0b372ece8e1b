import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Relative asset paths: the plug-in serves the page under a per-window address. Fonts and
// pictures are bundled as files so the page never asks anything outside its own server.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1200,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // JUCE's interop script evaluates the host's Android user scripts by design.
      onwarn(warning, warn) {
        if (warning.code === "EVAL" && String(warning.id ?? warning.message).includes("juce-framework-frontend-mirror")) return;
        warn(warning);
      },
    },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: { include: ["src/**/*.test.ts"], environment: "node" },
});
