// Alarms as timers in the worker's memory.

import type { Alarm, AlarmInfo } from '../runtime/types';

/** setTimeout's ceiling; longer waits are chained so that they never end early. */
const MAX_TIMER_MS = 2_147_483_647;
const FIRST_PERIODIC_FIRE_MS = 5_000;

interface AlarmRecord {
  name: string;
  periodInMinutes?: number;
  cancel(): void;
}

export class Alarms {
  private readonly records = new Map<string, AlarmRecord>();
  private readonly alarmCbs: Array<(alarm: { name: string }) => void> = [];

  constructor(private readonly now: () => number) {}

  addListener(cb: (alarm: { name: string }) => void): void {
    this.alarmCbs.push(cb);
  }

  create(name: string, info: AlarmInfo = {}): void {
    this.records.get(name)?.cancel();
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let cancelled = false;
    const at = (target: number, fire: () => void) => {
      const wait = target - this.now();
      const t = setTimeout(() => {
        timers.delete(t);
        if (cancelled) return;
        if (target - this.now() > 0 && wait > MAX_TIMER_MS) at(target, fire);
        else fire();
      }, Math.min(Math.max(0, wait), MAX_TIMER_MS));
      timers.add(t);
    };
    // Listener exceptions are left to escape: they reach the page as the worker's error event.
    const fire = () => {
      for (const l of this.alarmCbs.slice()) l({ name });
    };
    const rec: AlarmRecord = {
      name,
      cancel() {
        cancelled = true;
        for (const t of timers) clearTimeout(t);
        timers.clear();
      },
    };
    const period = info.periodInMinutes;
    const created = this.now();
    if (typeof period === 'number' && period > 0) {
      rec.periodInMinutes = period;
      const periodMs = period * 60_000;
      at(created + FIRST_PERIODIC_FIRE_MS, fire);
      // Counted from creation, not from the previous fire, so fires never drift.
      let next = created + periodMs;
      const periodic = () => {
        next += periodMs;
        const ahead = next - this.now();
        // A clock moved by more than a period would hold the alarm off for as long, or fire it
        // again and again to catch up: count the periods on from this fire instead.
        if (ahead <= 0 || ahead > periodMs) next = this.now() + periodMs;
        at(next, periodic);
        fire();
      };
      at(next, periodic);
    } else {
      const target = typeof info.when === 'number' ? Math.max(created, info.when) : created;
      at(target, fire);
    }
    this.records.set(name, rec);
  }

  get(name: string): Alarm | undefined {
    const rec = this.records.get(name);
    if (!rec) return undefined;
    return rec.periodInMinutes === undefined ? { name } : { name, periodInMinutes: rec.periodInMinutes };
  }
}
