// Each test starts as a fresh worker does: no service is being waited for, no symbol refused.
import { beforeEach } from 'vitest';
import { resetWaiting } from '../../src/core/waiting';

beforeEach(() => resetWaiting());
