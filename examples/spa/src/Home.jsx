export default function Home() {
	return <h1 id="route">Home</h1>;
}
