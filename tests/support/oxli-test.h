#pragma once

/* Shared helpers of the test programs.
 *
 * Every test program links the main in oxli-test.cpp, which routes GLib's
 * log output through a checker: a warning or critical that no test asked
 * for fails the running test. A test that provokes one on purpose (a
 * precondition check, say) declares it first with OxliExpectLog. */

#include <functional>
#include <source_location>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

class OxliExpectLog
{
public:
  /* Expects one message at @level in @domain (NULL for none) whose text
   * contains @fragment, before this object goes out of scope. */
  OxliExpectLog (const char *domain, GLogLevelFlags level, const char *fragment);
  ~OxliExpectLog ();

  OxliExpectLog (const OxliExpectLog &) = delete;
  OxliExpectLog &operator= (const OxliExpectLog &) = delete;

private:
  int id_;
};

/* The usual case: a failed g_return_if_fail() in @domain. */
#define OXLI_EXPECT_CRITICAL(domain, fragment)                                                     \
  OxliExpectLog G_PASTE (expect_log_, __LINE__) (domain, G_LOG_LEVEL_CRITICAL, fragment)

/* Runs the default main context until @done holds, at most @timeout_ms.
 * Returns whether it held. */
bool oxli_test_run_until (const std::function<bool ()> &done, guint timeout_ms = 10000);

/* A completion callback that keeps a reference to the result in the
 * GAsyncResult * that @user_data points to. */
void oxli_test_keep_result (GObject *source, GAsyncResult *result, gpointer user_data);

/* Iterates the default main context until nothing is pending. */
void oxli_test_drain_main_context ();

/* Drops the caller's reference to @object, then runs the default main
 * context until the object is finalized, at most @timeout_ms; fails the
 * running test if something still holds it. A window is destroyed first. */
void oxli_test_assert_finalized (gpointer object, guint timeout_ms = 2000,
                                 std::source_location where = std::source_location::current ());

/* A new temporary folder, removed with everything in it when the object
 * goes out of scope. */
class OxliTempDir
{
public:
  OxliTempDir ();
  ~OxliTempDir ();

  OxliTempDir (const OxliTempDir &) = delete;
  OxliTempDir &operator= (const OxliTempDir &) = delete;

  const std::string &path () const { return path_; }
  std::string file (const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

/* Removes @path and everything below it, read-only folders included. */
void oxli_test_remove_tree (const std::string &path);

/* Writes @contents to @path, creating missing parent folders. */
void oxli_test_write_file (const std::string &path, const std::string &contents);

/* The contents of @path, or an empty string when it cannot be read. */
std::string oxli_test_read_file (const std::string &path);
