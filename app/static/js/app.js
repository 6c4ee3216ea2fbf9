// Sends the chosen files to the PC in one multipart request and says how it went.
"use strict";

const form = document.getElementById("upload-form");
const input = document.getElementById("files");
const status = document.getElementById("status");

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  if (!input.files.length) {
    status.textContent = "Önce bir dosya seçin.";
    return;
  }
  const body = new FormData();
  for (const file of input.files) body.append("file", file, file.name);
  status.textContent = "Gönderiliyor...";
  try {
    const reply = await fetch("/api/upload", { method: "POST", body });
    const result = await reply.json().catch(() => ({}));
    status.textContent = reply.ok ? result.message : `Hata: ${result.detail || reply.status}`;
    if (reply.ok) form.reset();
  } catch (error) {
    status.textContent = `Bağlantı hatası: ${error.message}`;
  }
});
