// Which part of an element its scrolling area shows, and which of its items
// holds focus: for what draws only the part of a long content near view
// (the tile canvases, the windowed lists), which keeps the focused item
// drawn wherever it is scrolled to. A scroll that keeps what shows within
// the range drawn moves the range only after its frame (ScrollFollower).
import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

// Rounded to this many pixels, the visible range changes rarely while
// scrolling.
const STEP = 256;

// The nearest ancestor that scrolls vertically (the page itself when none).
export function scroller(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return at;
  }
  return null;
}

// The part of `element` (its own pixels, 0 at its top) that its scrolling
// area (`area`, none for the page) shows, widened by `margin` times the
// area's height above and below and rounded out to whole steps.
export function visibleRange(element: HTMLElement, margin: number, area = scroller(element)): [number, number] {
  const view = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const top = element.getBoundingClientRect().top;
  const height = Math.max(1, view.bottom - view.top);
  const from = Math.floor((view.top - top - height * margin) / STEP) * STEP;
  const to = Math.ceil((view.bottom - top + height * margin) / STEP) * STEP;
  return [from, to];
}

// Whether the range `drawn` holds all of `shown`.
export function holds(drawn: [number, number], shown: [number, number]): boolean {
  return drawn[0] <= shown[0] && shown[1] <= drawn[1];
}

// When a scroll reads the range again. One that leaves what shows within
// the range drawn (the margin holds it) reads it once, in a task after the
// frame that draws the scroll, however many scroll events come before: the
// items it brings into the margin are then made in a task between two
// frames, not inside the scroll's own (a row of tiles made there took a
// frame of the scroll past its time, where the bare scroll leaves most of
// it free). One
// that shows what the range does not hold (a jump, a long drag of the
// scroll bar) reads it at once, so its own frame shows what it brings.
export class ScrollFollower {
  private cancel: (() => void) | null = null;

  constructor(
    private readonly deps: {
      // Whether the range drawn holds what the scrolling area shows now.
      holdsView: () => boolean;
      // Reads the range again (sets it when it changed).
      read: () => void;
      // Runs `run` in a task of its own after `ms` milliseconds; the
      // function returned cancels it.
      later: (run: () => void, ms: number) => () => void;
    },
  ) {}

  scrolled(): void {
    if (!this.deps.holdsView()) {
      this.stop();
      this.deps.read();
      return;
    }
    this.cancel ??= this.deps.later(() => {
      this.cancel = null;
      this.deps.read();
    }, 0);
  }

  // Forgets a read planned.
  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }
}

const afterFrame = (run: () => void, ms: number) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

// visibleRange of the element `ref` holds, as state: it follows scrolling
// (through a ScrollFollower) and the window's size (on the element as it is
// once mounted), and `check` (called after a render that may have moved the
// element) reads it again; the state changes only when the range does. The
// first frame draws what is visible alone (before the element is there:
// the window's height), the margin comes once it is shown.
export function useVisibleRange(ref: RefObject<HTMLElement | null>, margin: number) {
  const [range, setRange] = useState<[number, number]>(() => [0, Math.max(1, window.innerHeight)]);
  // The range as last set (drawn by the render it brings).
  const drawn = useRef(range);
  const widened = useRef(0);
  // The element's scrolling area, found once for each element.
  const area = useRef<{ element: HTMLElement; area: HTMLElement | null } | null>(null);
  const areaOf = (element: HTMLElement) => {
    if (area.current?.element !== element) area.current = { element, area: scroller(element) };
    return area.current.area;
  };
  const read = () => {
    const element = ref.current;
    if (!element) return;
    const [from, to] = visibleRange(element, widened.current, areaOf(element));
    const current = drawn.current;
    if (current[0] === from && current[1] === to) return;
    drawn.current = [from, to];
    setRange(drawn.current);
  };
  // The margin comes in a task after the first frame: effects may run before
  // it (a render that a layout effect asks for runs them first).
  useEffect(() => {
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        widened.current = margin;
        read();
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
    // `read` reads the element through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [margin]);
  const element = ref.current;
  useEffect(() => {
    if (!element) return undefined;
    const follower = new ScrollFollower({
      holdsView: () => holds(drawn.current, visibleRange(element, 0, areaOf(element))),
      read,
      later: afterFrame,
    });
    const scrolled = () => follower.scrolled();
    const scrolling = areaOf(element) ?? window;
    scrolling.addEventListener('scroll', scrolled, { passive: true });
    window.addEventListener('resize', read);
    read();
    return () => {
      follower.stop();
      scrolling.removeEventListener('scroll', scrolled);
      window.removeEventListener('resize', read);
    };
    // `read` reads the element through the ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [element]);
  return { range, check: read };
}

// The text of the attribute data-<key> of the item in the element `ref`
// holds that has focus (or holds the element that has it), null while focus
// is elsewhere; followed on the element as it is once mounted.
export function useFocusedItem(ref: RefObject<HTMLElement | null>, key: string): string | null {
  const [focused, setFocused] = useState<string | null>(null);
  const element = ref.current;
  useEffect(() => {
    if (!element) return undefined;
    const attribute = `data-${key}`;
    const focusIn = (event: FocusEvent) =>
      setFocused((event.target as HTMLElement).closest(`[${attribute}]`)?.getAttribute(attribute) ?? null);
    const focusOut = (event: FocusEvent) => {
      if (!element.contains(event.relatedTarget as Node | null)) setFocused(null);
    };
    element.addEventListener('focusin', focusIn);
    element.addEventListener('focusout', focusOut);
    return () => {
      element.removeEventListener('focusin', focusIn);
      element.removeEventListener('focusout', focusOut);
    };
  }, [element, key]);
  return focused;
}
