// A Socket.IO server the real-time tests drive over stdin and watch over stdout.
//
//   node socketio-server.js [--port N] [--ping-interval MS] [--ping-timeout MS]
//                           [--max-payload BYTES] [--refuse-token TOKEN]
//
// Prints one JSON object per line: {"type":"listening","port":N} once it listens (port 0
// picks a free one), then "connection" (with the auth payload), "refused" and "disconnect".
// Reads one JSON command per line:
//   {"cmd":"emit","event":NAME,"args":[...]}  emits to every client, args spread
//   {"cmd":"raw","data":TEXT}                 sends TEXT as an Engine.IO message to every client
//   {"cmd":"disconnect"}                      disconnects every client from the server side
// Exits when stdin closes, so a crashed test leaves no server behind.

const http = require("http");
const readline = require("readline");
const { Server } = require("socket.io");

const options = { port: 0, pingInterval: 25000, pingTimeout: 20000, maxPayload: 1000000, refuseToken: null };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    switch (argv[i]) {
    case "--port": options.port = Number(value); break;
    case "--ping-interval": options.pingInterval = Number(value); break;
    case "--ping-timeout": options.pingTimeout = Number(value); break;
    case "--max-payload": options.maxPayload = Number(value); break;
    case "--refuse-token": options.refuseToken = value; break;
    default: throw new Error("unknown option " + argv[i]);
    }
}

const print = (object) => process.stdout.write(JSON.stringify(object) + "\n");

const httpServer = http.createServer();
const io = new Server(httpServer, {
    pingInterval: options.pingInterval,
    pingTimeout: options.pingTimeout,
    maxHttpBufferSize: options.maxPayload,
});

io.use((socket, next) => {
    const auth = socket.handshake.auth;
    if (options.refuseToken !== null && auth.token === options.refuseToken) {
        print({ type: "refused", auth });
        // Echoes the token, so a test can check that the client never logs it.
        next(new Error("invalid token " + auth.token));
        return;
    }
    next();
});

io.on("connection", (socket) => {
    print({ type: "connection", id: socket.id, auth: socket.handshake.auth });
    socket.on("disconnect", (reason) => print({ type: "disconnect", id: socket.id, reason }));
});

readline.createInterface({ input: process.stdin }).on("line", (line) => {
    if (!line.trim())
        return;
    const command = JSON.parse(line);
    switch (command.cmd) {
    case "emit":
        io.emit(command.event, ...(command.args || []));
        break;
    case "raw":
        for (const socket of io.sockets.sockets.values())
            socket.conn.write(command.data);
        break;
    case "disconnect":
        for (const socket of io.sockets.sockets.values())
            socket.disconnect(false);
        break;
    default:
        throw new Error("unknown command " + command.cmd);
    }
}).on("close", () => process.exit(0));

httpServer.listen(options.port, "127.0.0.1", () => print({ type: "listening", port: httpServer.address().port }));
