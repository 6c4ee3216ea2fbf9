// The Node.js peer of the upload benchmarks: a plain http server that streams a raw body, or each file
// of a multipart form (parsed by busboy), straight into a file, and answers once the file is closed.
// Stream settings are Node's and busboy's defaults, as a typical server would run them.
//
//   node node_upload_server.mjs PORT SAVE_DIR
//
// Prints "listening PORT" once it accepts connections. POST /api/upload?filename=NAME takes a raw body;
// a multipart/form-data body may hold any number of file parts. Files are named "<n>-<name>".
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { pipeline } from "node:stream/promises";
import busboy from "busboy";

const [portText, saveDir] = process.argv.slice(2);
let counter = 0;

function target(name) {
    counter += 1;
    return path.join(saveDir, `${counter}-${path.basename(name || "upload.bin")}`);
}

function reply(res, status, body) {
    const text = JSON.stringify(body);
    res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
    res.end(text);
}

async function saveRaw(req, url) {
    const file = target(url.searchParams.get("filename"));
    await pipeline(req, fs.createWriteStream(file, { flags: "wx" }));
    return [file];
}

function saveForm(req) {
    return new Promise((resolve, reject) => {
        const saves = [];
        const form = busboy({ headers: req.headers });
        form.on("file", (_field, stream, info) => {
            const file = target(info.filename);
            saves.push(pipeline(stream, fs.createWriteStream(file, { flags: "wx" })).then(() => file));
        });
        form.on("error", reject);
        form.on("close", () => Promise.all(saves).then(resolve, reject));
        req.pipe(form);
    });
}

const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method !== "POST" || url.pathname !== "/api/upload") {
        reply(res, 404, { detail: "Not Found" });
        return;
    }
    try {
        const multipart = (req.headers["content-type"] || "").toLowerCase().includes("multipart/form-data");
        const files = multipart ? await saveForm(req) : await saveRaw(req, url);
        reply(res, 200, { status: "success", files });
    } catch (error) {
        reply(res, 500, { status: "error", detail: String(error) });
    }
});
// A 4 GiB body takes longer than Node's default five-minute request limit on a slow box.
server.requestTimeout = 0;
server.listen(Number(portText), "127.0.0.1", () => {
    process.stdout.write(`listening ${server.address().port}\n`);
});
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));
