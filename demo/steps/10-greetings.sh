# The greeting programs: two windows and the console greeting.
demo_section "ebauche: the empty main window"
demo_say "Shows: the window program starts, maps its empty main window and keeps running until stopped."
demo_window "$BUILD_DIR/ebauche/ebauche" MainWindow ebauche 2
demo_check_picture ebauche

demo_section "salutfen: the greeting window"
demo_say "Shows: the greeting window maps with its large \"Hello World !\" label, whole: the form's"
demo_say "Ubuntu Condensed, which Debian lacks, is drawn in an installed narrow face."
demo_window "$BUILD_DIR/salutfen/salutfen" MainWindow salutfen 2
demo_check_salutfen

demo_section "coucou: the console greeting (its object file linked against Qt Core)"
demo_say "Shows: coucou.o links against Qt Core into a program that writes one debug message"
demo_say "(\"hello world!\", on standard error), then idles until it is stopped; stopped after 2 s:"
greeting="$DEMO_WORK/coucou.out"
demo_run_for 2 "$BUILD_DIR/tests/greetings/coucou-linked" 2>"$greeting"
cat "$greeting"
grep -q '^hello world!' "$greeting" || demo_failed "coucou did not write \"hello world!\""
demo_say "(stopped)"
