import { defineConfig } from "vite";

// Every asset is a file of its own (none inlined as a data: URL), so that the
// font, the WebAssembly module and the worker each come from the server with
// a hashed name; the worker is an ES module, as the page starts it. The
// router's "use client" line, which means nothing to a bundle, is not
// reported.
export default defineConfig({
	build: {
		assetsInlineLimit: 0,
		sourcemap: true,
		rolldownOptions: {
			onwarn(warning, warn) {
				if (warning.code !== "MODULE_LEVEL_DIRECTIVE")
					warn(warning);
			},
		},
	},
	worker: {
		format: "es",
	},
});
