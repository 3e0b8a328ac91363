import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createBrowserRouter, RouterProvider } from "react-router";
import Layout from "./Layout.jsx";
import Home from "./Home.jsx";
import "./app.css";

// The team page is a chunk of its own, fetched when its route is first shown.
const router = createBrowserRouter([
	{
		path: "/",
		Component: Layout,
		children: [
			{ index: true, Component: Home },
			{ path: "about/team", lazy: async () => ({ Component: (await import("./Team.jsx")).default }) },
			{ path: "*", Component: () => <h1 id="route">No such page in the app</h1> },
		],
	},
]);

createRoot(document.getElementById("root")).render(
	<StrictMode>
		<RouterProvider router={router} />
	</StrictMode>,
);
