// One worker of the live-event benchmark: holds COUNT WebSocket connections (npm ws) to URL and notes,
// on the system-wide monotonic clock, when each "file_received" event reaches each connection.
//
//   node ws_fanout.mjs ws://127.0.0.1:PORT/ws COUNT [FIRST]
//
// The program takes at most 8 live channels from one peer, so each 8 connections come from a loopback
// address of their own, 127.0.2.N, counting from connection number FIRST (0) over all workers.
// stdout: {"ready":COUNT} once every connection is open (or {"error":...}); on the stdin line "dump",
// {"arrivals":[[conn, file name, monotonic ns as text], ...]} and exit.
// The arrivals are kept in memory: writing a line per message would slow the very thing measured.
import { createInterface } from "node:readline";
import WebSocket from "ws";

const [url, countText, firstText = "0"] = process.argv.slice(2);
const count = Number.parseInt(countText, 10);
const first = Number.parseInt(firstText, 10);
const CHANNELS_PER_ADDRESS = 8;
const sockets = [];
const arrivals = [];
let open = 0;

for (let conn = 0; conn < count; ++conn) {
    const localAddress = `127.0.2.${1 + Math.floor((first + conn) / CHANNELS_PER_ADDRESS)}`;
    const socket = new WebSocket(url, { perMessageDeflate: false, localAddress });
    sockets.push(socket);
    socket.on("open", () => {
        open += 1;
        if (open === count) process.stdout.write(JSON.stringify({ ready: count }) + "\n");
    });
    socket.on("message", (data) => {
        const at = process.hrtime.bigint();
        arrivals.push([conn, data, at]);
    });
    socket.on("error", (error) => {
        process.stdout.write(JSON.stringify({ error: String(error.message ?? error), conn }) + "\n");
    });
}

function dump() {
    const rows = arrivals.map(([conn, data, at]) => {
        const message = JSON.parse(data.toString("utf8"));
        return [conn, message.data?.name ?? message.event, at.toString()];
    });
    process.stdout.write(JSON.stringify({ arrivals: rows }) + "\n", () => {
        for (const socket of sockets) socket.terminate();
        process.exit(0);
    });
}

const commands = createInterface({ input: process.stdin });
commands.on("line", (line) => {
    if (line.trim() === "dump") dump();
});
commands.on("close", () => {
    for (const socket of sockets) socket.terminate();
    process.exit(0);
});
