import { Component, type ErrorInfo, type ReactNode } from "react";
import { message } from "../../../lib/studio/native/client";

interface ScreenBoundaryState {
  failure: { value: unknown } | null;
}

/**
 * Keeps a screen that throws while it renders from taking the whole page down
 * with it: the header, the workspace strip and the providers stay, so pending
 * edits are still saved and another step can be chosen. The frame gives each
 * step its own boundary, so choosing another step starts afresh.
 */
export class ScreenBoundary extends Component<{ children?: ReactNode }, ScreenBoundaryState> {
  override state: ScreenBoundaryState = { failure: null };

  static getDerivedStateFromError(value: unknown): ScreenBoundaryState {
    return { failure: { value } };
  }

  override componentDidCatch(_value: unknown, _info: ErrorInfo): void {
    // The page keeps no log; the alert below is the whole report.
  }

  override render(): ReactNode {
    if (this.state.failure !== null) {
      return (
        <p role="alert" className="text-[13px] text-hv-amber-ink">
          {message(this.state.failure.value)}
        </p>
      );
    }
    return this.props.children;
  }
}
