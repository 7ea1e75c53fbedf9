#pragma once

/* How the core writes an asynchronous pair.
 *
 * The start makes its task with _oxli_task_new (), which sets the source
 * tag and names the task after the starting function. A public finish
 * begins with OXLI_TASK_CHECK_RETURN_VAL (); an internal one asserts
 * _oxli_task_check (). Callbacks take the task with
 * g_autoptr (GTask) task = G_TASK (user_data) and hand it on with
 * g_steal_pointer (&task); a step that starts the next operation from a
 * borrowed task passes g_object_ref (task). */

#include <gio/gio.h>

/* A task's source tag, the address of the function that starts it, with
 * that function's name as the task's name. */
struct OxliTaskTag
{
  gpointer tag;
  const char *name;
};

#define OXLI_TASK_TAG(function) (OxliTaskTag{ reinterpret_cast<gpointer> (function), #function })

inline GTask *
_oxli_task_new (gpointer source_object, OxliTaskTag tag, GCancellable *cancellable,
                GAsyncReadyCallback callback, gpointer user_data)
{
  GTask *task = g_task_new (source_object, cancellable, callback, user_data);
  g_task_set_static_name (task, tag.name);
  g_task_set_source_tag (task, tag.tag);
  return task;
}

/* Whether @result is a task of @source_object started by @tag. */
inline gboolean
_oxli_task_check (GAsyncResult *result, gpointer source_object, OxliTaskTag tag)
{
  return g_task_is_valid (result, source_object)
         && g_task_get_source_tag (G_TASK (result)) == tag.tag;
}

/* Warns as g_return_val_if_fail () does and returns @val unless @result is
 * a task of @source_object started by @task_tag. The warning shows the
 * arguments as written. */
#define OXLI_TASK_CHECK_RETURN_VAL(result, source_object, task_tag, val)                           \
  G_STMT_START                                                                                     \
  {                                                                                                \
    if (G_UNLIKELY (!_oxli_task_check (result, source_object, task_tag)))                          \
      {                                                                                            \
        g_return_if_fail_warning (G_LOG_DOMAIN, G_STRFUNC,                                         \
                                  "g_task_is_valid (" #result ", " #source_object                  \
                                  ") && source_tag == " #task_tag);                                \
        return (val);                                                                              \
      }                                                                                            \
  }                                                                                                \
  G_STMT_END

/* The same for internal steps that are not handed their source object. */
inline gboolean
_oxli_task_has_tag (GAsyncResult *result, OxliTaskTag tag)
{
  return G_IS_TASK (result) && g_task_get_source_tag (G_TASK (result)) == tag.tag;
}

/* A destroy notify that calls @Free with its argument's own type, where a
 * cast of @Free to GDestroyNotify would call it through the wrong type. */
template <typename T> struct OxliFreeArgument;
template <typename R, typename A> struct OxliFreeArgument<R (*) (A)>
{
  using type = A;
};

template <auto Free>
void
_oxli_destroy_notify (gpointer data)
{
  Free (static_cast<typename OxliFreeArgument<decltype (Free)>::type> (data));
}

#define OXLI_DESTROY(free_func) (_oxli_destroy_notify<free_func>)
