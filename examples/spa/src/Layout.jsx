import { useEffect, useState } from "react";
import { Link, Outlet } from "react-router";
// add.wasm (41 bytes): (func (export "add") (param i32 i32) (result i32)
// local.get 0 local.get 1 i32.add).
import addUrl from "./add.wasm?url";

// What the page's own checks found, each shown in an element of its own:
// the WebAssembly module's add(), the module worker's answer and the font.
async function runChecks() {
	const worker = new Worker(new URL("./worker.js", import.meta.url), { type: "module" });
	const answer = new Promise((resolve, reject) => {
		worker.onmessage = (event) => resolve(event.data);
		worker.onerror = (event) => reject(new Error(event.message || "the worker did not start"));
	});
	worker.postMessage(20);
	const settled = await Promise.allSettled([
		WebAssembly.instantiateStreaming(fetch(addUrl)).then(({ instance }) => `add(2, 3) = ${instance.exports.add(2, 3)}`),
		answer,
		document.fonts.load("48px KoBlock", "KO").then((faces) => (faces.length ? "KoBlock loaded" : "KoBlock missing")),
	]);
	worker.terminate();
	return settled.map((result) => (result.status === "fulfilled" ? result.value : `failed: ${result.reason}`));
}

export default function Layout() {
	const [results, setResults] = useState(["pending", "pending", "pending"]);
	useEffect(() => {
		runChecks().then(setResults);
	}, []);
	const [wasm, worker, font] = results;
	return (
		<>
			<nav>
				<Link to="/">Home</Link> · <Link id="team-link" to="/about/team">Team</Link>
			</nav>
			<main>
				<Outlet />
			</main>
			<dl>
				<dt>WebAssembly</dt>
				<dd id="wasm">{wasm}</dd>
				<dt>Module worker</dt>
				<dd id="worker">{worker}</dd>
				<dt>Font</dt>
				<dd id="font">{font}</dd>
			</dl>
			<p className="blocks">KO</p>
		</>
	);
}
