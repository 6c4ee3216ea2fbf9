// A live-event peer for the integration tests: holds WebSocket connections made with the `ws` package
// and reports everything as one JSON object per line on stdout.
//
//   node ws_client.mjs ws://127.0.0.1:PORT/ws COUNT [HEADERS]
//
// HEADERS, when given, is a JSON object of extra request headers for the upgrade (Host, Origin, ...).
//
// Reports: {"conn":i,"event":"open"}, {"conn":i,"event":"message","text":...,"binary":false},
//          {"conn":i,"event":"close","code":n}, {"conn":i,"event":"error","message":...},
//          {"conn":i,"event":"sent"} once a send has gone out.
// Commands on stdin, one JSON object per line:
//   {"op":"send","conn":i,"text":...}   a text message from the page
//   {"op":"close","conn":i}             an orderly close handshake
//   {"op":"terminate","conn":i}         the socket dropped without a goodbye
//   {"op":"quit"}                       drop everything and exit
import { createInterface } from "node:readline";
import WebSocket from "ws";

const [url, countText, headersText] = process.argv.slice(2);
const count = Number.parseInt(countText ?? "1", 10);
const headers = headersText ? JSON.parse(headersText) : {};
const sockets = [];

function report(object) {
    process.stdout.write(JSON.stringify(object) + "\n");
}

for (let conn = 0; conn < count; ++conn) {
    const socket = new WebSocket(url, { headers });
    sockets.push(socket);
    socket.on("open", () => report({ conn, event: "open" }));
    socket.on("message", (data, isBinary) =>
        report({ conn, event: "message", text: isBinary ? null : data.toString("utf8"), binary: isBinary }));
    socket.on("close", (code) => report({ conn, event: "close", code }));
    socket.on("unexpected-response", (request, response) => {
        report({ conn, event: "refused", status: response.statusCode });
        request.destroy();
    });
    socket.on("error", (error) => report({ conn, event: "error", message: String(error.message ?? error) }));
}

const commands = createInterface({ input: process.stdin });
commands.on("line", (line) => {
    if (!line.trim()) return;
    const command = JSON.parse(line);
    const socket = sockets[command.conn];
    switch (command.op) {
        case "send":
            socket.send(command.text, (error) =>
                report(error ? { conn: command.conn, event: "error", message: String(error) }
                             : { conn: command.conn, event: "sent" }));
            break;
        case "close":
            socket.close(1000, "bye");
            break;
        case "terminate":
            socket.terminate();
            break;
        case "quit":
            for (const each of sockets) each.terminate();
            process.exit(0);
    }
});
// The test going away ends the peer too.
commands.on("close", () => {
    for (const each of sockets) each.terminate();
    process.exit(0);
});
