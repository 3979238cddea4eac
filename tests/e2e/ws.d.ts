// The tests use only the constructor; the package's own types sit apart from its code.
declare module "ws" {
  const WebSocket: new (url: string) => unknown;
  export default WebSocket;
}
