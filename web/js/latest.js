// A request lane that keeps at most one request in flight: a value asked for
// while one is out waits as the single pending value, and a newer one
// replaces it, so the newest value always wins and nothing piles up. A
// request that does not answer within `patience` ms stops holding the lane
// (its answer is then stale and dropped), so a lost reply never freezes the
// view. `run(value)` returns a promise; `show(result, value)` gets the
// answers that are still current, `fail(error, value)` the failures.
// `jumps(value, inFlightValue)`, when it answers true, lets a value go out at
// once instead of waiting: the request in flight is then stale (a quick
// sketch superseded by the value that matters, whose answer would only
// delay it).
export class LatestLane {
  constructor({ run, show, fail = () => {}, patience = 20000, jumps = () => false }) {
    this.run = run;
    this.showFn = show;
    this.failFn = fail;
    this.patience = patience;
    this.jumps = jumps;
    this.seq = 0;          // number of the last request sent
    this.shown = 0;        // number of the last request whose answer was used
    this.inFlight = null;  // { n, timer, value }
    this.pending = null;   // { value }
    this.sent = 0;         // requests actually sent, for the benchmark
  }

  request(value) {
    this.pending = { value };
    if (this.inFlight && this.jumps(value, this.inFlight.value)) {
      clearTimeout(this.inFlight.timer);
      this.inFlight = null;
    }
    this.pump();
  }

  // Forgets what is pending and makes every answer still out stale.
  reset() {
    this.pending = null;
    if (this.inFlight) clearTimeout(this.inFlight.timer);
    this.inFlight = null;
    this.shown = ++this.seq;
  }

  busy() { return !!(this.inFlight || this.pending); }

  pump() {
    if (this.inFlight || !this.pending) return;
    const { value } = this.pending;
    this.pending = null;
    const n = ++this.seq;
    const timer = setTimeout(() => {
      if (this.inFlight && this.inFlight.n === n) { this.inFlight = null; this.pump(); }
    }, this.patience);
    this.inFlight = { n, timer, value };
    this.sent++;
    let promise;
    try { promise = Promise.resolve(this.run(value)); } catch (e) { promise = Promise.reject(e); }
    promise.then((result) => this.settle(n, timer, () => this.showFn(result, value)),
                 (err) => this.settle(n, timer, () => this.failFn(err, value)));
  }

  settle(n, timer, deliver) {
    clearTimeout(timer);
    // Only the request still holding the lane delivers: one the lane gave up
    // on, or one sent before a reset, is stale.
    if (this.inFlight && this.inFlight.n === n) {
      this.inFlight = null;
      this.shown = n;
      try { deliver(); } catch (e) { console.error('preview answer failed:', e); }
    }
    this.pump();
  }
}
