export default function Team() {
	return (
		<>
			<h1 id="route">Team</h1>
			<ul>
				<li>Ada, the server</li>
				<li>Linus, the generator</li>
			</ul>
		</>
	);
}
