// The history's list: newest first by the PC's date and time, each file once however its record came,
// and no more than its limit.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { ReceivedList } from "../../app/static/js/received_list.js";

const record = (name, date, timestamp, size = 1, path = undefined) => ({ name, date, timestamp, size, path });

test("newest first across days; equal times keep the later arrival first", () => {
  const list = new ReceivedList(10);
  list.add(record("b", "31.12.2026", "23:59:59"));
  list.add(record("c", "01.01.2027", "00:00:01"));
  list.add(record("a", "31.12.2026", "08:00:00"));
  list.add(record("d", "01.01.2027", "00:00:01"));
  list.add(record("undated", "", ""));
  assert.deepEqual(list.entries.map((e) => e.record.name), ["d", "c", "b", "a", "undated"]);
});

test("the same file from the list, a live event and an upload's reply is one entry; a same-named other file is not", () => {
  const list = new ReceivedList(10);
  assert.ok(list.add(record("IMG.HEIC", "02.01.2027", "10:00:00", 5, "IMG.HEIC")));
  assert.equal(list.add({ ...record("IMG.HEIC", "02.01.2027", "10:00:00", 5, "IMG.HEIC"), speed: "1 MB/s" }), null);
  assert.ok(list.add(record("IMG.HEIC", "02.01.2027", "10:00:00", 6, "IMG.HEIC")));
  assert.ok(list.add(record("IMG.HEIC", "02.01.2027", "10:00:01", 5, "IMG.HEIC")));
  assert.equal(list.entries.length, 3);
  for (const bad of [null, "text", 5]) assert.equal(list.add(bad), null);
});

test("past its limit the oldest go, and one of them may come again as new", () => {
  const list = new ReceivedList(3);
  for (let i = 0; i < 5; i++) list.add(record(`f${i}`, "02.01.2027", `10:00:0${i}`));
  assert.deepEqual(list.entries.map((e) => e.record.name), ["f4", "f3", "f2"]);
  assert.equal(list.add(record("f0", "02.01.2027", "10:00:00")), null, "older than everything kept: not taken");
  assert.ok(list.add(record("f5", "02.01.2027", "10:00:05")));
  assert.deepEqual(list.entries.map((e) => e.record.name), ["f5", "f4", "f3"]);
});

test("the history holds as many files as the PC keeps", () => {
  const root = new URL("../../", import.meta.url);
  const kept = /RECENT_FILES_LIMIT = (\d+);/.exec(fs.readFileSync(new URL("src/core/received_files.hpp", root), "utf8"));
  const held = /const RECEIVED_LIMIT = (\d+);/.exec(fs.readFileSync(new URL("app/static/js/received.js", root), "utf8"));
  assert.ok(kept && held, "both numbers are where they are stated");
  assert.equal(held[1], kept[1]);
});
