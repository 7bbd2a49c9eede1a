# The greeting programs: two windows and the console greeting.
demo_section "ebauche: the empty main window"
demo_window "$BUILD_DIR/ebauche/ebauche" MainWindow ebauche 2

demo_section "salutfen: the greeting window"
demo_window "$BUILD_DIR/salutfen/salutfen" MainWindow salutfen 2

demo_section "coucou: the console greeting (its object file linked against Qt Core)"
demo_say "coucou writes one debug message, then idles until it is stopped; stopping it after 2 s:"
demo_run_for 2 "$BUILD_DIR/tests/greetings/coucou-linked"
demo_say "(stopped)"
