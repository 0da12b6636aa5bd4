// The editor's plan with its undo and redo (history.ts), and their keys:
// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo (Cmd on a Mac keyboard),
// except while a form field has focus, where the keys edit its text.
// `onStep` runs after each undo or redo.
import { useEffect, useRef, useState } from 'preact/hooks';

import type { FloorPlan } from '../../shared/plan/plan';
import { type History, record, redo, startHistory, undo } from './history';

export function usePlanHistory(initial: () => FloorPlan, onStep: () => void) {
  const [history, setHistory] = useState<History<FloorPlan>>(() => startHistory(initial()));
  const step = useRef(onStep);
  step.current = onStep;

  const stepBack = () => {
    setHistory((current) => undo(current));
    step.current();
  };
  const stepForward = () => {
    setHistory((current) => redo(current));
    step.current();
  };

  // The keys act through the latest handlers.
  const keys = useRef({ stepBack, stepForward });
  keys.current = { stepBack, stepForward };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement;
      if (target.closest('input, select, textarea')) return;
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && key === 'z') {
        event.preventDefault();
        if (event.shiftKey) keys.current.stepForward();
        else keys.current.stepBack();
      } else if ((event.ctrlKey || event.metaKey) && key === 'y') {
        event.preventDefault();
        keys.current.stepForward();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return {
    history,
    plan: history.present,
    canUndo: history.past.length > 0,
    canRedo: history.future.length > 0,
    record: (next: FloorPlan) => setHistory((current) => record(current, next)),
    undo: stepBack,
    redo: stepForward,
  };
}
