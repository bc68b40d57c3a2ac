// brennickd-client: a browser register pays through brennickd in a few lines.
// It keeps what every register must keep: the page's token, and each
// payment's idempotency key with its request from before the request leaves
// until a final answer, so that a lost connection, a reload or a revoked
// token never charges a sale twice; and it settles an "unknown" payment by
// asking the terminal for its last operation. No dependencies, no build.

/** @typedef {import("./brennickd-client").Answer} Answer */
/** @typedef {import("./brennickd-client").Payment} Payment */
/** @typedef {import("./brennickd-client").ClientOptions} ClientOptions */
/** @typedef {import("./brennickd-client").ErrorKind} ErrorKind */

// "closed": a person closed an unknown payment; it never runs again.
const FINAL = ["approved", "declined", "not-started", "closed"];

/** What went wrong, for the cashier's screen: kind tells what to do. */
export class BrennickdError extends Error {
  /**
   * @param {ErrorKind} kind
   * @param {string} message
   * @param {{status?: number, heldBy?: string, since?: string, body?: any, beforeRun?: boolean}} [details]
   */
  constructor(kind, message, details = {}) {
    super(message);
    this.name = "BrennickdError";
    this.kind = kind;
    this.status = details.status;
    this.heldBy = details.heldBy;
    this.since = details.since;
    this.body = details.body;
    this.beforeRun = details.beforeRun;
  }
}

/** @param {number} ms */
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// 32 hex digits; crypto.randomUUID exists only on secure pages.
function newKey() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, "0")).join("");
}

export class BrennickdClient {
  /** @param {ClientOptions} [options] */
  constructor(options = {}) {
    this.service = options.service || "http://127.0.0.1:8439";
    this.storage = options.storage || globalThis.localStorage;
    this.onProgress = options.onProgress || (() => {});
    this.pollMs = options.pollMs || 2000;
    this.retries = options.retries === undefined ? 3 : options.retries;
    this.tokenName = "brennickd-token " + this.service;
    this.pendingName = "brennickd-pending " + this.service;
  }

  /** True once the page holds a token. */
  get paired() {
    return this.storage.getItem(this.tokenName) !== null;
  }

  /** The payment left unfinished (a reload, a lost connection), or null. */
  get pending() {
    const text = this.storage.getItem(this.pendingName);
    return text === null ? null : JSON.parse(text);
  }

  /**
   * Trades the administrator's one-time code for the page's own token.
   * @param {string} code
   */
  async pair(code) {
    const response = await this.#fetch("/v1/pair", {
      method: "POST", headers: {"Content-Type": "application/json"},
      body: JSON.stringify({code: String(code).trim()}),
    });
    const body = await response.json();
    if (!response.ok) throw new BrennickdError("not-paired", body.error || "pairing refused", {status: response.status, body});
    this.storage.setItem(this.tokenName, body.token);
  }

  /**
   * Pays, and resolves only on a final answer: approved, declined,
   * not-started, or unknown once asking the terminal did not settle it.
   * @param {Payment} payment
   * @returns {Promise<Answer>}
   */
  async pay(payment) {
    if (this.pending !== null)
      throw new BrennickdError("pending", "a payment is still pending: resume() it first", {body: this.pending});
    // Nothing is kept that was never sent: a payment the cashier left
    // while the page was not paired must not be charged after pairing.
    if (!this.paired) throw new BrennickdError("not-paired", "not paired: ask for a pairing code (brennickd pair)");
    const body = {operation: "purchase", amount: payment.amount};
    if (payment.currency !== undefined) body.currency = payment.currency;
    if (payment.traceId !== undefined) body.trace_id = payment.traceId;
    if (payment.lane !== undefined) body.lane = payment.lane;
    // Stored before the request leaves: whatever happens to it, the same key
    // asks for the same payment again.
    const pending = {key: newKey(), body};
    this.storage.setItem(this.pendingName, JSON.stringify(pending));
    return this.#finish(pending, true);
  }

  /**
   * Finishes what a reload or an error left pending; null when nothing is.
   * @returns {Promise<Answer | null>}
   */
  async resume() {
    const pending = this.pending;
    return pending === null ? null : this.#finish(pending);
  }

  /**
   * Asks the terminal of a lane for its last operation (no money moves).
   * brennickd then settles an unknown payment of that lane whose trace id
   * the terminal names; the answer is the terminal's.
   * @param {string} [lane]
   * @returns {Promise<Answer>}
   */
  async recover(lane) {
    const body = {operation: "last"};
    if (lane !== undefined) body.lane = lane;
    return this.#run(newKey(), body, Date.now());
  }

  /**
   * Closes the pending payment that brennickd could not settle, as the
   * terminal's screen or slip shows it ended: "not-charged", "approved" or
   * "declined", with the cashier's reason. New payments can be taken then.
   * @param {"not-charged" | "approved" | "declined"} as
   * @param {string} reason
   * @returns {Promise<Answer>}
   */
  async close(as, reason) {
    const pending = this.pending;
    if (pending === null) throw new BrennickdError("refused", "no payment waits to be closed");
    const response = await this.#send("/v1/operations/" + encodeURIComponent(pending.key) + "/close", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({as, reason}),
    }, false);
    if (response.status === 409) {
      // It ended meanwhile, or runs still: its own answer stands.
      const answer = await this.#ask(pending.key, Date.now());
      if (FINAL.includes(answer.state)) this.storage.removeItem(this.pendingName);
      return answer;
    }
    if (response.status === 400) {
      const body = await response.json().catch(() => ({}));
      throw new BrennickdError("refused", body.error || "the close was refused", {status: 400, body});
    }
    const answer = await this.#answer(response, false);
    if (answer.state === "closed") this.storage.removeItem(this.pendingName);
    return answer;
  }

  /**
   * @param {{key: string, body: any}} pending
   * @param {boolean} [fresh] its first request: no earlier one may have run it
   */
  async #finish(pending, fresh = false) {
    const began = Date.now();
    let answer;
    try {
      answer = await this.#run(pending.key, pending.body, began);
    } catch (e) {
      // Only an answer that says the key never ran, or never will, lets it
      // go: brennickd answers a key it knows before any of these refusals.
      // Anything else (a stop, a fault, a proxy's error, no answer at all)
      // keeps it, so that resume() asks for the same payment again.
      // A token refused at the first request of a payment: that request
      // started nothing, and no other carried its key.
      const refusedToken = fresh && e instanceof BrennickdError && e.kind === "not-paired" && e.beforeRun === true;
      if (e instanceof BrennickdError && (e.kind === "busy" || e.kind === "refused" || e.kind === "gone" || refusedToken))
        this.storage.removeItem(this.pendingName);
      throw e;
    }
    if (answer.state === "unknown" && answer.trace_id) {
      try {
        const last = await this.recover(pending.body.lane);
        if (last.trace_id === answer.trace_id) answer = await this.#ask(pending.key, began);
      } catch (e) {
        if (!(e instanceof BrennickdError) || e.kind !== "busy") throw e;
      }
    }
    if (FINAL.includes(answer.state)) this.storage.removeItem(this.pendingName);
    return answer;
  }

  /** One operation to its end: the POST, then GET until it is no longer running. */
  async #run(key, body, began) {
    const response = await this.#send("/v1/operations", {
      method: "POST",
      headers: {"Idempotency-Key": key, "Content-Type": "application/json"},
      body: JSON.stringify(body),
    }, true);
    const answer = await this.#answer(response, true);
    return answer.state === "running" ? this.#ask(key, began) : answer;
  }

  async #ask(key, began) {
    for (;;) {
      const response = await this.#send("/v1/operations/" + encodeURIComponent(key), {}, false);
      const answer = await this.#answer(response, false);
      if (answer.state !== "running") return answer;
      this.onProgress({state: "running", key, elapsedMs: Date.now() - began});
      await sleep(this.pollMs);
    }
  }

  // An answer, or the error that says what to do.
  async #answer(response, posted) {
    const body = await response.json().catch(() => ({}));
    if (response.ok) return body;
    if (response.status === 401 || response.status === 403) {
      if (response.status === 401 || !posted || body.field !== "operation") {
        this.storage.removeItem(this.tokenName);
        // Refused at the POST: brennickd checks the token before it looks at the key.
        throw new BrennickdError("not-paired", body.error || "the token was refused: pair again",
                                 {status: response.status, body, beforeRun: posted});
      }
    }
    if (response.status === 409)
      throw new BrennickdError("busy", body.error, {status: 409, heldBy: body.held_by, since: body.since, body});
    // The key's answer expired: it never runs again, and how it ended is in
    // brennickd's journal and the terminal's report, not here.
    if (response.status === 410)
      throw new BrennickdError("gone", body.error || "this payment's answer has expired: check the terminal",
                               {status: 410, body});
    // These refusals of a POST come only for a key that never ran (a bad
    // body, a stop, no random source, a state that cannot be written); any
    // other answer, and any answer while asking, leaves the payment as it is.
    const neverRan = posted && typeof body.error === "string" &&
                     (response.status === 400 || response.status === 403 || response.status === 503 ||
                      (response.status === 422 && body.field === "amount"));
    throw new BrennickdError(neverRan ? "refused" : "unreachable", body.error || "answer " + response.status,
                             {status: response.status, body});
  }

  // A request with the token; a fetch that fails is tried again with the
  // same key, then reported as unreachable or blocked.
  async #send(path, init, posted) {
    const token = this.storage.getItem(this.tokenName);
    if (token === null) throw new BrennickdError("not-paired", "not paired: ask for a pairing code (brennickd pair)");
    const headers = {...(init.headers || {}), "Authorization": "Bearer " + token};
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.#fetch(path, {...init, headers});
      } catch (e) {
        if (attempt >= this.retries) throw await this.#unreachable(e);
        await sleep(500 * (attempt + 1));
      }
    }
  }

  async #fetch(path, init) {
    try {
      return await fetch(this.service + path, init);
    } catch (e) {
      if (!init.headers || !("Authorization" in init.headers)) throw await this.#unreachable(e);
      throw e;
    }
  }

  // A fetch that never reached brennickd: a browser that keeps this page
  // from the local machine (Local Network Access), or no service.
  async #unreachable(e) {
    if (e instanceof BrennickdError) return e;
    try {
      const status = await navigator.permissions.query({name: /** @type {any} */ ("local-network-access")});
      if (status.state !== "granted")
        return new BrennickdError("permission", "the browser needs permission to reach this machine (Local Network Access)");
    } catch {
      // No such permission in this browser: the service is not reached.
    }
    return new BrennickdError("unreachable", "brennickd does not answer (" + e + "): is the service running?");
  }
}
