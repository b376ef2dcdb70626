// The frame of the command palette, which the jump list shares: 12% of the view height from the top, not
// centred (the theme's default), so that the dialog stays put as its list shrinks; over a dimmed and
// blurred window; popping in.
export const PALETTE_FRAME = {
  centered: false,
  yOffset: "12vh",
  withCloseButton: false,
  overlayProps: { backgroundOpacity: 0.32, blur: 3 },
  transitionProps: { transition: "pop", duration: 180, timingFunction: "cubic-bezier(0.2, 0, 0, 1)" },
} as const;
