// Only ever loaded into the private headless shell of tests/support/on-gnome: the tests read window
// placement, type and take screenshots through the shell's own D-Bus calls, which a shell answers
// for any caller only in this mode.
function init() {}

function enable() {
    global.context.unsafe_mode = true;
}

function disable() {
    global.context.unsafe_mode = false;
}
