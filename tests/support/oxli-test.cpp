/*
 * Replaces GLib's log writer with one that checks every message against a shared list of
 * expectations, and supplies the main loop, object lifetime and file helpers that tests build on.
 * An OxliExpectLog adds an entry on construction; the writer marks it seen when a matching message
 * arrives, and the destructor fails the test if that never happened. The list sits behind one
 * mutex because GLib may log from any thread. The waiting helpers iterate the default main
 * context, so they belong on the thread that runs it.
 */
#include "oxli-test.h"

#include <glib/gstdio.h>

#include <mutex>
#include <vector>

namespace
{

struct Expectation
{
  int id;
  std::string domain;
  bool any_domain;
  GLogLevelFlags level;
  std::string fragment;
  bool seen;
};

std::mutex expectations_lock;
std::vector<Expectation> expectations;
int next_expectation_id = 1;

const char *
field_text (const GLogField *fields, gsize n_fields, const char *key)
{
  // A negative length marks a nul-terminated string. A field with an explicit length may lack the
  // terminator that strstr and printing need, so it counts as having no text.
  for (gsize i = 0; i < n_fields; i++)
    if (g_strcmp0 (fields[i].key, key) == 0)
      return fields[i].length < 0 ? static_cast<const char *> (fields[i].value) : nullptr;
  return nullptr;
}

// Uses up the first unseen entry that matches, so one message satisfies one expectation: two equal
// expectations need two messages. A null domain matches an entry stored with an empty one.
bool
consume_expectation (const char *domain, GLogLevelFlags level, const char *message)
{
  std::lock_guard guard (expectations_lock);
  for (auto &e : expectations)
    {
      if (e.seen || (e.level & level) == 0)
        continue;
      if (!e.any_domain && e.domain != (domain ? domain : ""))
        continue;
      if (message == nullptr || strstr (message, e.fragment.c_str ()) == nullptr)
        continue;
      e.seen = true;
      return true;
    }
  return false;
}

GLogWriterOutput
checking_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer)
{
  const char *domain = field_text (fields, n_fields, "GLIB_DOMAIN");
  const char *message = field_text (fields, n_fields, "MESSAGE");

  if (consume_expectation (domain, level, message))
    return G_LOG_WRITER_HANDLED;

  // Messages below warning level pass through to GLib's default writer, unless an expectation has
  // consumed them.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
    {
      ADD_FAILURE () << "unexpected log message in domain " << (domain ? domain : "(none)") << ": "
                     << (message ? message : "(no text)");
      return G_LOG_WRITER_HANDLED;
    }

  return g_log_writer_default (level, fields, n_fields, nullptr);
}

struct MainContextTimeout
{
  bool expired = false;
};

} // namespace

OxliExpectLog::OxliExpectLog (const char *domain, GLogLevelFlags level, const char *fragment)
{
  std::lock_guard guard (expectations_lock);
  id_ = next_expectation_id++;
  expectations.push_back (Expectation{ id_, domain ? domain : "", false, level, fragment, false });
}

OxliExpectLog::~OxliExpectLog ()
{
  std::lock_guard guard (expectations_lock);
  // Looked up by id, since erasing an entry shifts the positions of those after it.
  for (auto it = expectations.begin (); it != expectations.end (); ++it)
    if (it->id == id_)
      {
        if (!it->seen)
          ADD_FAILURE () << "expected a log message containing \"" << it->fragment
                         << "\" in domain " << (it->domain.empty () ? "(none)" : it->domain);
        expectations.erase (it);
        break;
      }
}

bool
oxli_test_run_until (const std::function<bool ()> &done, guint timeout_ms)
{
  MainContextTimeout timeout;
  guint source = g_timeout_add (
      timeout_ms,
      +[] (gpointer data) -> gboolean {
        static_cast<MainContextTimeout *> (data)->expired = true;
        return G_SOURCE_REMOVE;
      },
      &timeout);

  // The iteration may block, but the timeout source guarantees that it wakes.
  while (!done () && !timeout.expired)
    g_main_context_iteration (nullptr, TRUE);

  // An expired source has already removed itself, and removing it again would log a critical. A
  // pending one must go, because it points into this stack frame.
  if (!timeout.expired)
    g_source_remove (source);
  // Asked again, as the condition may have come true in the iteration that also expired the
  // timeout.
  return done ();
}

void
oxli_test_keep_result (GObject *, GAsyncResult *result, gpointer user_data)
{
  *static_cast<GAsyncResult **> (user_data) = G_ASYNC_RESULT (g_object_ref (result));
}

void
oxli_test_drain_main_context ()
{
  while (g_main_context_iteration (nullptr, FALSE))
    ;
}

void
oxli_test_assert_finalized (gpointer object, guint timeout_ms, std::source_location where)
{
  g_return_if_fail (G_IS_OBJECT (object));

  // Copied now, because the object may be gone when the message is built.
  std::string type = G_OBJECT_TYPE_NAME (object);
  GObject *alive = G_OBJECT (object);
  g_object_add_weak_pointer (alive, reinterpret_cast<gpointer *> (&alive));
  g_object_unref (object);
  if (oxli_test_run_until ([&] { return alive == nullptr; }, timeout_ms))
    return;

  // The weak pointer targets a local variable, so it must be detached before returning.
  g_object_remove_weak_pointer (alive, reinterpret_cast<gpointer *> (&alive));
  ADD_FAILURE_AT (where.file_name (), where.line ())
      << "a " << type << " is still alive: something else holds a reference to it";
}

OxliTempDir::OxliTempDir ()
{
  g_autoptr (GError) error = nullptr;
  g_autofree char *dir = g_dir_make_tmp ("oxli-test-XXXXXX", &error);
  if (dir == nullptr)
    g_error ("cannot make a temporary folder: %s", error->message);
  path_ = dir;
}

static void
remove_tree (const char *path)
{
  // The directory test follows symbolic links, so links are ruled out first and only unlinked;
  // their targets stay untouched.
  if (!g_file_test (path, G_FILE_TEST_IS_SYMLINK) && g_file_test (path, G_FILE_TEST_IS_DIR))
    {
      /* Tests may leave read-only folders behind on purpose. */
      g_chmod (path, 0700);
      if (GDir *dir = g_dir_open (path, 0, nullptr))
        {
          while (const char *name = g_dir_read_name (dir))
            {
              g_autofree char *child = g_build_filename (path, name, nullptr);
              remove_tree (child);
            }
          g_dir_close (dir);
        }
      g_rmdir (path);
    }
  else
    g_unlink (path);
}

OxliTempDir::~OxliTempDir () { remove_tree (path_.c_str ()); }

void
oxli_test_remove_tree (const std::string &path)
{
  remove_tree (path.c_str ());
}

void
oxli_test_write_file (const std::string &path, const std::string &contents)
{
  g_autofree char *parent = g_path_get_dirname (path.c_str ());
  g_mkdir_with_parents (parent, 0700);
  g_autoptr (GError) error = nullptr;
  if (!g_file_set_contents (path.c_str (), contents.data (), contents.size (), &error))
    ADD_FAILURE () << "cannot write " << path << ": " << error->message;
}

std::string
oxli_test_read_file (const std::string &path)
{
  g_autofree char *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &contents, &length, nullptr))
    return {};
  return std::string (contents, length);
}

int
main (int argc, char **argv)
{
  g_log_set_writer_func (checking_writer, nullptr, nullptr);
  /* Criticals are checked by the writer, never turned into aborts. */
  g_log_set_always_fatal (static_cast<GLogLevelFlags> (G_LOG_FATAL_MASK));
  testing::InitGoogleTest (&argc, argv);
  return RUN_ALL_TESTS ();
}
