// Requests to the PC and reading their JSON replies.
import { noteRequestAnswered, noteRequestFailed } from "./connection.js";

// The JSON reply of `path`; a status other than 2xx throws an Error carrying `status`.
// A request that does not reach the PC at all tells the page the connection is gone.
export async function getJson(path, options) {
  let reply;
  try {
    reply = await fetch(path, { cache: "no-store", ...options });
  } catch (error) {
    noteRequestFailed();
    throw error;
  }
  noteRequestAnswered();
  if (!reply.ok) {
    const error = new Error(`HTTP ${reply.status}`);
    error.status = reply.status;
    throw error;
  }
  return reply.json();
}

// The JSON body of a fetch reply, or null when it is not JSON.
export async function readJson(reply) {
  try {
    return await reply.json();
  } catch (_) {
    return null;
  }
}

// The JSON of a text (an XMLHttpRequest's reply), or null when it is not JSON.
export function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch (_) {
    return null;
  }
}
