// Types of brennickd-client.js.

/**
 * brennickd's final answer to one operation. pay(), resume() and recover()
 * resolve only with these states: a payment still running is asked again
 * until it ends.
 */
export interface Answer {
  key: string;
  state: "approved" | "declined" | "not-started" | "unknown" | "closed";
  exit: number | null;
  outcome: string | null;
  rc: string | null;
  text: string | null;
  rrn: string | null;
  auth_code: string | null;
  amount: number | null;
  currency: number | null;
  card: string | null;
  card_type: string | null;
  slip: string | null;
  library_fault: boolean;
  operation: string | number;
  lane: string | null;
  trace_id: string | null;
  run: string | null;
  started: string;
  terminal_date?: string | null;
  terminal_time?: string | null;
  /** Present while unknown: what settles it. */
  resolve?: string;
  /** The last operation that settled an unknown answer. */
  resolved_by?: { key: string; run: string };
  /** A question for the last operation: which kind the terminal told of. */
  last_operation?: string | number;
  /** A question for the last operation: whether it settled an unknown payment, which, or why not. */
  settled?: boolean;
  settled_key?: string;
  why?: string;
  /** A person closed an unknown payment: as what, why, who and when. */
  closed_as?: "not-charged" | "approved" | "declined";
  closed_reason?: string;
  closed_by?: string;
  closed_at?: string;
}

/** What brennickd answers (202) while an operation runs; the client waits on. */
export interface Running {
  key: string;
  state: "running";
  started: string;
  lane: string | null;
  run?: string;
}

export interface Payment {
  /** Minor units, as the terminal takes them. */
  amount: number;
  /** ISO 4217 number, e.g. 978. */
  currency?: number;
  /**
   * The register's own reference of the sale, unique per sale (a second
   * attempt of one invoice gets its own). It is what lets brennickd settle a
   * payment whose answer was lost from the terminal's last operation:
   * without it, such a payment waits for a person to close it.
   */
  traceId?: string;
  lane?: string;
}

export interface Progress {
  state: "running";
  key: string;
  elapsedMs: number;
}

export interface ClientOptions {
  /** Default http://127.0.0.1:8439. */
  service?: string;
  /** Where the token and the pending payments are kept; default localStorage. */
  storage?: Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;
  onProgress?: (progress: Progress) => void;
  pollMs?: number;
  /** Tries of a request whose fetch failed, with the same key. */
  retries?: number;
}

/**
 * busy: another operation holds the lane, nothing ran; not-paired: no token,
 * or it was refused; refused: brennickd refused the request, nothing ran;
 * gone: the payment's answer expired; permission: the browser was told not
 * to let the page reach this machine; unreachable: no answer, or one that
 * says nothing of the payment (it may have run: resume() later); pending: a
 * payment waits to be finished; storage: the browser keeps nothing for the
 * page, so nothing was sent.
 */
export type ErrorKind = "busy" | "not-paired" | "refused" | "gone" | "permission" | "unreachable" | "pending" | "storage";

export class BrennickdError extends Error {
  constructor(kind: ErrorKind, message: string,
              details?: { status?: number; heldBy?: string; since?: string; body?: any; beforeRun?: boolean });
  kind: ErrorKind;
  status?: number;
  /** busy: the key that holds the lane, where this token may see it. */
  heldBy?: string;
  since?: string;
  body?: any;
  /** not-paired: the token was refused at the request that would have started the payment. */
  beforeRun?: boolean;
}

export class BrennickdClient {
  constructor(options?: ClientOptions);
  readonly paired: boolean;
  /** The oldest payment left unfinished: resume() or close() it. */
  readonly pending: { key: string; body: object; at?: number } | null;
  /** Whether the browser promised to keep the token and the pending payments. */
  persisted(): Promise<boolean>;
  pair(code: string): Promise<void>;
  pay(payment: Payment): Promise<Answer>;
  resume(): Promise<Answer | null>;
  recover(lane?: string): Promise<Answer>;
  /** The slip of the lane's last operation where it is this page's; null where there is none to show. */
  lastReceipt(lane?: string): Promise<{ slip: string | null; answer: Answer }>;
  /** Closes the pending unknown payment as the terminal shows it ended, with a reason. */
  close(as: "not-charged" | "approved" | "declined", reason: string): Promise<Answer>;
}
