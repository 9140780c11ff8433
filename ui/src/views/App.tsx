export function App() {
  return <main className="p-6">Tarnwick Mail</main>;
}
