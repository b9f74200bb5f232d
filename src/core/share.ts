// The requests of one sweep. Cells that need the same payload (a market's daily candles for its
// daily cell and its daily bias, Yahoo's hourly bars for its 1h and 4h cells) share one request
// and its answer. The fetch cache cannot be relied on for that: a full sweep cycles through it
// long before the repeat comes.
import { requestKey, type Answer, type FeedRequest, type Route } from '../data/series';
import { cacheLifeFor } from '../worker-shim/cache';

interface Shared {
  req: FeedRequest;
  sentAt: number;
  /** When the answer came; undefined while the request is out. */
  at?: number;
  answer: Promise<Answer>;
}

export class RequestShare {
  /** Cells of the sweep still to ask for each request. */
  private readonly wanted = new Map<string, number>();
  private readonly shared = new Map<string, Shared>();

  constructor(private readonly now: () => number) {}

  /** One more cell of the sweep will make this request. */
  expect(req: FeedRequest): void {
    const key = requestKey(req);
    this.wanted.set(key, (this.wanted.get(key) ?? 0) + 1);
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
    this.wanted.clear();
  }

  /** Answers held for cells still to come. */
  get held(): number {
    return this.shared.size;
  }

  private take(req: FeedRequest, send: () => Promise<Answer>, cell: boolean): Promise<Answer> {
    const key = requestKey(req);
    let left = this.wanted.get(key) ?? 0;
    if (cell && left > 0) {
      left--;
      if (left) this.wanted.set(key, left);
      else this.wanted.delete(key);
    }
    const s = this.shared.get(key);
    if (s && (cell || this.servesFilter(s))) {
      // The last cell that wanted it lets a settled answer go; one still out goes when it comes.
      if (!left && s.at !== undefined) this.shared.delete(key);
      return s.answer;
    }
    const entry: Shared = { req, sentAt: this.now(), answer: send() };
    this.shared.set(key, entry);
    const drop = () => {
      if (this.shared.get(key) === entry) this.shared.delete(key);
    };
    entry.answer.then((a) => {
      entry.at = this.now();
      // Only a good answer waits for later cells; they ask again after a failure.
      if (a.status < 200 || a.status > 299 || !this.wanted.get(key)) drop();
    }, drop);
    return entry.answer;
  }

  private servesFilter(s: Shared): boolean {
    const now = this.now();
    const at = s.at ?? now;
    return now - at < cacheLifeFor(s.req.url, s.req.init?.body ?? '', at, s.sentAt);
  }
}
