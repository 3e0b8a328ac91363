// Shows the "loaded" line once both the WebAssembly module and the block font
// have loaded: a box in the colour that the module's colour() returns, and
// "KO" in the font, whose glyph for both letters is a solid square.
const [{ instance }, faces] = await Promise.all([
	WebAssembly.instantiateStreaming(fetch("/wasm/colour.wasm")),
	document.fonts.load("48px KoBlock", "KO"),
]);
if (faces.length === 0)
	throw new Error("the block font did not load");
const line = document.getElementById("loaded");
line.querySelector(".box").style.background = "#" + instance.exports.colour().toString(16).padStart(6, "0");
line.hidden = false;
