/* Under the leak checker, in the big-picture widget tests: what fontconfig
 * and the GL driver keep for the process, what the toolkit allocates for
 * itself while a widget is unparented, and the private bus that the
 * desktop fixture keeps up to the end are not the widgets' leaks. Matching
 * them needs whole stacks. */

extern "C" const char *__asan_default_options (void);
extern "C" const char *__lsan_default_suppressions (void);

extern "C" const char *
__asan_default_options (void)
{
  return "fast_unwind_on_malloc=0";
}

extern "C" const char *
__lsan_default_suppressions (void)
{
  return "leak:libfontconfig.so\n"
         "leak:gdk_display_prepare_gl\n"
         "leak:gtk_widget_unparent\n"
         "leak:OxliTestDesktop::SetUp\n";
}
