// A transfer's states: the moves the table allows, the buttons each state offers, the rows' order, what
// a transfer is made of, and progress that never goes back.
import assert from "node:assert/strict";
import { test } from "node:test";
import { speedOver } from "../../app/static/js/progress.js";
import { canMove, moveTo, newTransfer, ROW_ACTIONS, rowOrder, setLoaded, resetLoaded, TRANSITIONS } from "../../app/static/js/transfers.js";

const STATES = Object.keys(TRANSITIONS);
// Where each row button's action takes a transfer.
const ACTION_MOVES = { cancel: ["cancelling", "cancelled"], retry: ["queued"], pick: ["queued"], dismiss: ["cancelling"] };

test("every move leads to a known state, and every state's buttons are moves the table allows", () => {
  assert.deepEqual(Object.keys(ROW_ACTIONS).sort(), [...STATES].sort());
  for (const [from, targets] of Object.entries(TRANSITIONS)) {
    for (const to of targets) assert.ok(STATES.includes(to), `${from} → ${to}`);
    for (const action of ROW_ACTIONS[from].filter(Boolean)) {
      const [kind] = action;
      assert.ok(ACTION_MOVES[kind].some((to) => canMove(from, to)), `${from}: "${kind}" is no move from here`);
    }
  }
  // Saved is the end; a cancelled row never offers its resend where the cancel was (the main button).
  assert.deepEqual(TRANSITIONS.done, []);
  assert.equal(ROW_ACTIONS.cancelled[0], null);
  assert.equal(ROW_ACTIONS.sending[0][0], "cancel");
});

test("moveTo takes allowed moves and refuses the others, leaving the state as it was", () => {
  const item = newTransfer(null, { size: 10 });
  for (const state of ["sending", "waiting", "sending", "cancelling", "cancelled", "queued"]) {
    moveTo(item, state);
    assert.equal(item.state, state);
  }
  for (const [from, to] of [["queued", "done"], ["done", "queued"], ["cancelled", "sending"], ["failed", "done"]]) {
    item.state = from;
    assert.throws(() => moveTo(item, to), /is not a move/);
    assert.equal(item.state, from);
  }
});

test("a transfer has every field from the start; an undeclared one is refused", () => {
  const file = { name: "a.jpg", size: 5, lastModified: 7 };
  const item = newTransfer(file, { state: "detached", chunkSize: 8 });
  assert.equal(item.key, "a.jpg|5|7");
  assert.equal(item.chunkSize, 8);
  for (const field of ["started", "startLoaded", "cancelTimer", "shown", "chunkSize", "checks"]) assert.ok(field in item, field);
  assert.throws(() => newTransfer(file, { startedAt: 1 }), /no field "startedAt"/);
  assert.throws(() => {
    item.startedAt = 1;
  }, TypeError);
});

test("what is shown never goes down while bytes in flight are lost; a fresh start resets it", () => {
  const item = newTransfer({ name: "v.mov", size: 100, lastModified: 1 });
  const shown = [];
  for (const bytes of [10, 40, 80, 40, 60, 85, 200]) {
    setLoaded(item, bytes);
    shown.push(item.shown);
  }
  assert.deepEqual(shown, [10, 40, 80, 80, 80, 85, 100]);
  resetLoaded(item, 0);
  assert.equal(item.shown, 0);
});

test("rows: the ones on their way first, then failed, paused, waiting, cancelled, saved; picking order within", () => {
  const items = ["done", "queued", "sending", "failed", "cancelled", "waiting", "detached", "done", "saving"].map((state) => {
    const item = newTransfer(null);
    item.state = state;
    return item;
  });
  assert.deepEqual(rowOrder(items).map((item) => item.state), ["sending", "waiting", "saving", "failed", "detached", "queued", "cancelled", "done", "done"]);
  const done = rowOrder(items).filter((item) => item.state === "done");
  assert.ok(done[0].id < done[1].id);
});

test("a speed is the bytes over the last seconds of samples; none before a fifth of a second is covered", () => {
  const samples = [{ time: 0, bytes: 0 }, { time: 100, bytes: 1000 }];
  assert.equal(speedOver(samples, 100, 3000), 0);
  samples.push({ time: 1000, bytes: 1000000 });
  assert.equal(speedOver(samples, 1000, 3000), 1000000);
  // Older samples than the window fall away: the speed is that of the last seconds.
  samples.push({ time: 5000, bytes: 1000000 }, { time: 6000, bytes: 3000000 });
  assert.equal(speedOver(samples, 6000, 3000), 2000000);
  assert.deepEqual(samples.map((each) => each.time), [5000, 6000]);
});
