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

// A refusal's text with the field it names, as a person reads it.
function Named(body, fallback) {
  if (typeof body.error !== "string") return fallback;
  return typeof body.field === "string" && body.field !== "" ? body.field + ": " + body.error : body.error;
}

/** @param {number} ms */
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// 32 hex digits; crypto.randomUUID exists only on secure pages.
function newKey() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, "0")).join("");
}

const NOT_PAIRED = "this register is not paired with the payment service: ask the administrator for a pairing code";

export class BrennickdClient {
  /** @param {ClientOptions} [options] */
  constructor(options = {}) {
    this.service = options.service || "http://127.0.0.1:8439";
    let storage = options.storage;
    // A browser that blocks storage for this page throws at the mere look.
    if (storage === undefined) try { storage = globalThis.localStorage; } catch { storage = undefined; }
    this.storage = storage || null;
    this.onProgress = options.onProgress || (() => {});
    this.pollMs = options.pollMs || 2000;
    this.retries = options.retries === undefined ? 3 : options.retries;
    this.tokenName = "brennickd-token " + this.service;
    // One entry per payment, "<pendingName> <key>": a tab that finishes a
    // payment removes that payment's entry and no other tab's.
    this.pendingName = "brennickd-pending " + this.service;
  }

  /** True once the page holds a token. */
  get paired() {
    try {
      return this.storage !== null && this.storage.getItem(this.tokenName) !== null;
    } catch {
      return false;
    }
  }

  /** The oldest payment left unfinished (a reload, a lost connection), or null. */
  get pending() {
    return this.#pendings()[0] || null;
  }

  /**
   * Whether the browser promised to keep this page's storage (the token and
   * the pending payments) until the page itself removes it. False: it may be
   * cleared when the disk runs short or the window closes (a private
   * window); navigator.storage.persist() may ask for it.
   * @returns {Promise<boolean>}
   */
  async persisted() {
    try {
      return await navigator.storage.persisted();
    } catch {
      return false;
    }
  }

  /**
   * Trades the administrator's one-time code for the page's own token.
   * @param {string} code
   */
  async pair(code) {
    // A code is used once: it is not spent on a page that cannot keep the token.
    this.#probe();
    const response = await this.#fetch("/v1/pair", {
      method: "POST", headers: {"Content-Type": "application/json"},
      body: JSON.stringify({code: String(code).trim()}),
    });
    const body = await response.json().catch(() => ({}));
    if (!response.ok)
      throw new BrennickdError("not-paired", "pairing refused: " + (body.error || "answer " + response.status) +
                               " (ask the administrator for a new code)", {status: response.status, body});
    this.#write(this.tokenName, body.token);
  }

  /**
   * Pays, and resolves only on a final answer: approved, declined,
   * not-started, or unknown once asking the terminal did not settle it.
   * @param {Payment} payment
   * @returns {Promise<Answer>}
   */
  async pay(payment) {
    this.#probe();
    if (this.pending !== null)
      throw new BrennickdError("pending", "the last payment has not finished: finish it before taking another",
                               {body: this.pending});
    // Nothing is kept that was never sent: a payment the cashier left
    // while the page was not paired must not be charged after pairing.
    if (!this.paired) throw new BrennickdError("not-paired", NOT_PAIRED);
    const body = {operation: "purchase", amount: payment.amount};
    if (payment.currency !== undefined) body.currency = payment.currency;
    if (payment.traceId !== undefined) body.trace_id = payment.traceId;
    if (payment.lane !== undefined) body.lane = payment.lane;
    // Stored before the request leaves: whatever happens to it, the same key
    // asks for the same payment again. Storage that refuses it stops the
    // payment here, before anything is spent.
    const pending = {key: newKey(), body, at: Date.now()};
    this.#write(this.#entry(pending.key), JSON.stringify(pending));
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
   * The slip of the lane's last operation, to print or show again (a
   * tablet whose printer jammed): the terminal's last operation, asked as
   * recover() asks it. A page sees the slip of its own payments only;
   * slip is null where the terminal gave none or the operation was
   * another page's.
   * @param {string} [lane]
   * @returns {Promise<{slip: string | null, answer: Answer}>}
   */
  async lastReceipt(lane) {
    const answer = await this.recover(lane);
    const slip = typeof answer.slip === "string" && answer.slip !== "" ? answer.slip : null;
    return {slip, answer};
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
    if (!reason || !String(reason).trim())
      throw new BrennickdError("refused", "say why: what the terminal's screen or slip shows");
    const response = await this.#send("/v1/operations/" + encodeURIComponent(pending.key) + "/close", {
      method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({as, reason}),
    }, false);
    if (response.status === 409) {
      // It ended meanwhile, or runs still: its own answer stands.
      const answer = await this.#ask(pending.key, Date.now());
      if (FINAL.includes(answer.state)) this.#drop(pending.key);
      return answer;
    }
    if (response.status === 400) {
      const body = await response.json().catch(() => ({}));
      throw new BrennickdError("refused", Named(body, "the close was refused"), {status: 400, body});
    }
    const answer = await this.#answer(response, false);
    if (answer.state === "closed") this.#drop(pending.key);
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
        this.#drop(pending.key);
      throw e;
    }
    if (answer.state === "unknown" && answer.trace_id) {
      // brennickd compares the terminal's last operation with this payment
      // and settles it only on proof; the question says whether it did.
      try {
        const last = await this.recover(pending.body.lane);
        if (last.settled_key === pending.key) answer = await this.#ask(pending.key, began);
      } catch (e) {
        if (!(e instanceof BrennickdError) || e.kind !== "busy") throw e;
      }
    }
    if (FINAL.includes(answer.state)) this.#drop(pending.key);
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
        try { this.storage.removeItem(this.tokenName); } catch { /* refused anyway */ }
        // Refused at the POST: brennickd checks the token before it looks at the key.
        throw new BrennickdError("not-paired", "the payment service no longer knows this register (" +
                                 (body.error || "answer " + response.status) + "): pair it again",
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
    throw new BrennickdError(neverRan ? "refused" : "unreachable",
                             Named(body, "the payment service answered " + response.status +
                                         ": the payment may have run; finish it before taking another"),
                             {status: response.status, body});
  }

  // The payments left unfinished, oldest first: one entry per key, and the
  // one entry of earlier versions of this client.
  #pendings() {
    const found = [];
    try {
      const names = [this.pendingName];
      for (let i = 0; i < this.storage.length; i++) {
        const name = this.storage.key(i);
        if (name !== null && name.startsWith(this.pendingName + " ")) names.push(name);
      }
      for (const name of names) {
        const text = this.storage.getItem(name);
        if (text !== null) found.push({name, pending: JSON.parse(text)});
      }
    } catch {
      return [];
    }
    found.sort((a, b) => (a.pending.at || 0) - (b.pending.at || 0));
    return found.map(f => f.pending);
  }

  #entry(key) {
    return this.pendingName + " " + key;
  }

  // The entry of a payment that ended (or never ran), and no other.
  #drop(key) {
    try {
      this.storage.removeItem(this.#entry(key));
      const old = this.storage.getItem(this.pendingName);
      if (old !== null && JSON.parse(old).key === key) this.storage.removeItem(this.pendingName);
    } catch {
      // What cannot be removed is asked again by resume(): it answers, never charges.
    }
  }

  // Storage that is missing, blocked or full is found before anything is spent.
  #probe() {
    const probe = "brennickd-probe " + this.service;
    this.#write(probe, "1");
    try { this.storage.removeItem(probe); } catch { /* written, so it works */ }
  }

  #write(name, value) {
    try {
      if (this.storage === null) throw new Error("no storage");
      this.storage.setItem(name, value);
    } catch (e) {
      throw new BrennickdError("storage", "this browser does not keep what the payment needs (its storage is " +
                               "blocked, full or missing): nothing was charged; allow storage for this page",
                               {body: String(e)});
    }
  }

  // A request with the token; a fetch that fails is tried again with the
  // same key, then reported as unreachable or blocked.
  async #send(path, init, posted) {
    let token = null;
    try { token = this.storage.getItem(this.tokenName); } catch { token = null; }
    if (token === null) throw new BrennickdError("not-paired", NOT_PAIRED);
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

  // A fetch that never reached brennickd. The browser says "prompt" both
  // while it still asks and when brennickd is simply down or refuses the
  // origin: only a permission denied is the browser's doing.
  async #unreachable(e) {
    if (e instanceof BrennickdError) return e;
    try {
      const status = await navigator.permissions.query({name: /** @type {any} */ ("local-network-access")});
      if (status.state === "denied")
        return new BrennickdError("permission", "the browser was told not to let this page reach the payment " +
                                  "service on this machine: allow local network access for this page");
    } catch {
      // No such permission in this browser.
    }
    return new BrennickdError("unreachable", "the payment service at " + this.service + " does not answer: " +
                              "is it running, and does it allow this page?", {body: String(e)});
  }
}
