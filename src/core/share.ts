// The requests of one sweep. Cells that need the same payload (a market's daily candles for its
// daily cell and its daily bias, Yahoo's hourly bars for its 1h and 4h cells) share one request
// and its answer. The fetch cache cannot be relied on for that: a full sweep cycles through it
// long before the repeat comes.
import { requestKey, type Answer, type FeedRequest, type Route } from '../data/series';
import { cacheLifeFor } from '../data/cachelife';

interface Shared {
  req: FeedRequest;
  sentAt: number;
  /** When the answer came; undefined while the request is out. */
  at?: number;
  answer: Promise<Answer>;
}

export class RequestShare {
  /**
   * Claims still open on each request: one for every cell, filter or bias of the sweep that may
   * yet make it. An answer is held until its last claim is given up, whether or not the claimant
   * asked, so that a filter that comes after the cell with the same payload still finds it.
   */
  private readonly claims = new Map<string, number>();
  private readonly shared = new Map<string, Shared>();

  constructor(private readonly now: () => number) {}

  /** One more claimant may make this request before it gives the claim up. */
  expect(req: FeedRequest): void {
    const key = requestKey(req);
    this.claims.set(key, (this.claims.get(key) ?? 0) + 1);
  }

  /** A claimant is done: it has made the request or never will. */
  release(req: FeedRequest): void {
    const key = requestKey(req);
    const left = (this.claims.get(key) ?? 0) - 1;
    if (left > 0) {
      this.claims.set(key, left);
      return;
    }
    this.claims.delete(key);
    // One still out goes when it comes.
    if (this.shared.get(key)?.at !== undefined) this.shared.delete(key);
  }

  /**
   * The route of a cell's own candles. A cell judges its bars at the sweep's start, before any
   * of the sweep's requests left, so every answer of the sweep serves it.
   */
  readonly cell: Route = (req, send) => this.take(req, send, true);

  /**
   * The route of the daily bias and the trend filter. They judge their bars at the current time,
   * so an answer serves them only as long as the fetch cache would: never across a bar's close.
   */
  readonly filter: Route = (req, send) => this.take(req, send, false);

  /** Lets every answer go. */
  close(): void {
    this.shared.clear();
    this.claims.clear();
  }

  /** Answers held for claimants still to come. */
  get held(): number {
    return this.shared.size;
  }

  private take(req: FeedRequest, send: () => Promise<Answer>, cell: boolean): Promise<Answer> {
    const key = requestKey(req);
    const s = this.shared.get(key);
    if (s && (cell || this.servesFilter(s))) return s.answer;
    const entry: Shared = { req, sentAt: this.now(), answer: send() };
    this.shared.set(key, entry);
    const drop = () => {
      if (this.shared.get(key) === entry) this.shared.delete(key);
    };
    entry.answer.then((a) => {
      entry.at = this.now();
      // Only a good answer waits for later claimants; they ask again after a failure.
      if (a.status < 200 || a.status > 299 || !this.claims.get(key)) drop();
    }, drop);
    return entry.answer;
  }

  private servesFilter(s: Shared): boolean {
    const now = this.now();
    const at = s.at ?? now;
    const age = now - at;
    // A clock set back makes the answer's time a future one: not to be trusted.
    return age >= 0 && age < cacheLifeFor(s.req.url, s.req.init?.body ?? '', at, s.sentAt);
  }
}
