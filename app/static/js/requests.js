// Requests to the PC and reading their JSON replies.

// The JSON reply of `path`; a status other than 2xx throws an Error carrying `status`.
export async function getJson(path, options) {
  const reply = await fetch(path, { cache: "no-store", ...options });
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
