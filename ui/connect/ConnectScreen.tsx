export function ConnectScreen() {
  return <div className="min-h-screen bg-gray-50">Connect to Firebase</div>;
}
