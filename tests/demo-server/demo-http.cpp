/*
 * Sends HTTP requests for tests and turns what comes back into plain values they can compare.
 * Every request goes through start, whose libsoup callback fills a DemoPending and sets done last.
 * send_message turns that into a blocking call by running the main loop until done is set, and the
 * get, send, send_json and send_form helpers end there. Replies parse their JSON on first use, and
 * the free functions flatten JSON arrays, objects and archives into strings or listings.
 */
#include "demo-http.h"

#include <archive.h>
#include <archive_entry.h>

#include "mock-oxli.h"
#include "oxli-test.h"

namespace
{

// send_message can wait this long twice: once for the reply and once more for a cancelled request
// to finish.
constexpr guint kReplyTimeoutMs = 60000;

// Runs from the main loop when a request ends, so the DemoPending behind data must still exist
// then. An HTTP error is not a transport failure: a 403 fills status and body and leaves error
// empty.
void
reply_read (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *pending = static_cast<DemoPending *> (data);
  auto *session = SOUP_SESSION (source);
  g_autoptr (GError) error = nullptr;
  g_autoptr (GBytes) body = soup_session_send_and_read_finish (session, result, &error);
  SoupMessage *msg = soup_session_get_async_result_message (session, result);
  if (body)
    {
      gsize size = 0;
      const char *data_ptr = static_cast<const char *> (g_bytes_get_data (body, &size));
      // GBytes may give NULL for empty data, so "" stands in with size 0. The explicit size keeps
      // NUL bytes, which archive bodies contain.
      pending->reply.body.assign (data_ptr ? data_ptr : "", size);
    }
  else
    pending->reply.error = error->message;
  if (msg)
    {
      pending->reply.status = soup_message_get_status (msg);
      // Passing no place for parameters drops them: "application/json; charset=utf-8" is stored as
      // "application/json".
      const char *type = soup_message_headers_get_content_type (
          soup_message_get_response_headers (msg), nullptr);
      pending->reply.content_type = type ? type : "";
    }
  pending->done = true;
}

} // namespace

// The parsed node is cached and shared by copies of the reply, so the pointer lives as long as one
// of them does. A failed parse is not cached and is tried again on the next call.
JsonNode *
DemoReply::json () const
{
  if (!json_)
    {
      g_autoptr (JsonParser) parser = json_parser_new ();
      if (body.empty ()
          || !json_parser_load_from_data (parser, body.data (), body.size (), nullptr))
        return nullptr;
      // The root is taken from the parser because the parser is released at the end of this block.
      json_ = std::shared_ptr<JsonNode> (json_parser_steal_root (parser), json_node_unref);
    }
  return json_.get ();
}

JsonObject *
DemoReply::object () const
{
  JsonNode *node = json ();
  return node && JSON_NODE_HOLDS_OBJECT (node) ? json_node_get_object (node) : nullptr;
}

JsonArray *
DemoReply::array () const
{
  JsonNode *node = json ();
  return node && JSON_NODE_HOLDS_ARRAY (node) ? json_node_get_array (node) : nullptr;
}

// Gives "" when the body is not a JSON object or has no such member, so tests can compare the
// result directly.
std::string
DemoReply::detail () const
{
  JsonObject *o = object ();
  if (o == nullptr || !json_object_has_member (o, "detail"))
    return {};
  const char *text = json_object_get_string_member (o, "detail");
  return text ? text : "";
}

// Only drops the reference; destroying a pending request does not cancel it.
DemoPending::~DemoPending () { g_clear_object (&cancellable); }

DemoHttp::DemoHttp (std::string base_url) : base_url_ (std::move (base_url))
{
  session_ = soup_session_new_with_options ("timeout", 60, "idle-timeout", 60, nullptr);
}

DemoHttp::~DemoHttp ()
{
  soup_session_abort (session_);
  g_object_unref (session_);
}

const char *
DemoHttp::bearer ()
{
  return "Bearer " MOCK_OXLI_TOKEN;
}

// Joins base and path as they are, so the path brings its own leading slash. A bad URL fails the
// test without stopping it, and callers then return an empty reply. The caller owns the message.
SoupMessage *
DemoHttp::new_message (const char *method, const std::string &path)
{
  std::string url = base_url_ + path;
  // These flags keep percent-encoded paths and queries encoded, so the server sees the escapes a
  // test wrote.
  g_autoptr (GUri) uri
      = g_uri_parse (url.c_str (), static_cast<GUriFlags> (SOUP_HTTP_URI_FLAGS), nullptr);
  if (uri == nullptr)
    {
      ADD_FAILURE () << "not a URL: " << url;
      return nullptr;
    }
  return soup_message_new_from_uri (method, uri);
}

// Returns at once; nothing arrives until the main context runs. The callback gets a raw pointer to
// the result, so the caller keeps it until done is set.
std::unique_ptr<DemoPending>
DemoHttp::start (SoupMessage *msg, bool add_token)
{
  auto pending = std::make_unique<DemoPending> ();
  pending->cancellable = g_cancellable_new ();
  if (add_token)
    soup_message_headers_replace (soup_message_get_request_headers (msg), "Authorization",
                                  bearer ());
  soup_session_send_and_read_async (session_, msg, G_PRIORITY_DEFAULT, pending->cancellable,
                                    reply_read, pending.get ());
  return pending;
}

DemoReply
DemoHttp::send_message (SoupMessage *msg, bool add_token)
{
  if (msg == nullptr)
    return {};
  auto pending = start (msg, add_token);
  if (!oxli_test_run_until ([&] { return pending->done; }, kReplyTimeoutMs))
    {
      ADD_FAILURE () << "no reply within " << kReplyTimeoutMs << " ms";
      // Cancelling only asks the request to end. The loop runs again so that the callback can
      // report while pending still exists.
      g_cancellable_cancel (pending->cancellable);
      oxli_test_run_until ([&] { return pending->done; }, kReplyTimeoutMs);
    }
  return pending->reply;
}

DemoReply
DemoHttp::send (const char *method, const std::string &path, const char *authorization,
                const std::string &body, const char *content_type)
{
  g_autoptr (SoupMessage) msg = new_message (method, path);
  if (msg == nullptr)
    return {};
  if (authorization)
    soup_message_headers_replace (soup_message_get_request_headers (msg), "Authorization",
                                  authorization);
  // A content type alone is enough to send an empty body, so send_json with "" still declares
  // application/json.
  if (!body.empty () || content_type)
    {
      g_autoptr (GBytes) bytes = g_bytes_new (body.data (), body.size ());
      soup_message_set_request_body_from_bytes (msg, content_type ? content_type : "text/plain",
                                                bytes);
    }
  // The token is left out here because start would replace the caller's authorization, or add one
  // where NULL asked for none.
  return send_message (msg, false);
}

DemoReply
DemoHttp::get (const std::string &path)
{
  return send ("GET", path, bearer ());
}

DemoReply
DemoHttp::send_json (const char *method, const std::string &path, const std::string &json)
{
  return send (method, path, bearer (), json, "application/json");
}

DemoReply
DemoHttp::send_form (const char *method, const std::string &path, SoupMultipart *form)
{
  std::string url = base_url_ + path;
  g_autoptr (SoupMessage) msg = soup_message_new_from_multipart (url.c_str (), form);
  if (msg == nullptr)
    {
      ADD_FAILURE () << "not a URL: " << url;
      return {};
    }
  // A message made from a multipart form starts as a POST, so the wanted method is set afterwards.
  // The form is not freed here.
  soup_message_set_method (msg, method);
  return send_message (msg);
}

SoupMultipart *
demo_file_form (const char *part_name, const char *file_name, const std::string &content)
{
  SoupMultipart *form = soup_multipart_new (SOUP_FORM_MIME_TYPE_MULTIPART);
  g_autoptr (GBytes) bytes = g_bytes_new (content.data (), content.size ());
  soup_multipart_append_form_file (form, part_name, file_name, "application/octet-stream", bytes);
  return form;
}

namespace
{

// Puts a comma before each element but the first: three elements 1, 2 and 3 give "1,2,3". A null
// array gives "".
template <typename Item>
std::string
join_elements (JsonArray *array, Item item)
{
  std::string joined;
  for (guint i = 0; array && i < json_array_get_length (array); i++)
    joined += (i ? "," : "") + item (array, i);
  return joined;
}

} // namespace

std::string
demo_join_strings (JsonArray *array)
{
  return join_elements (array, [] (JsonArray *a, guint i) {
    return std::string (json_array_get_string_element (a, i));
  });
}

std::string
demo_join_ints (JsonArray *array)
{
  return join_elements (array, [] (JsonArray *a, guint i) {
    return std::to_string (json_array_get_int_element (a, i));
  });
}

std::string
demo_archive_paths (const DemoArchiveListing &listing)
{
  std::string joined;
  for (const auto &item : listing.items)
    joined += (joined.empty () ? "" : "|") + item.path;
  return joined;
}

std::string
demo_member_names (JsonObject *object)
{
  std::string joined;
  // Only the list is freed; the names in it belong to the object.
  g_autoptr (GList) members = object ? json_object_get_members (object) : nullptr;
  for (GList *l = members; l; l = l->next)
    {
      if (l != members)
        joined += ",";
      joined += static_cast<const char *> (l->data);
    }
  return joined;
}

// Reports failure through error and keeps the entries read up to then, so callers check error
// before trusting the items. An archive without entries leaves format at 0.
DemoArchiveListing
demo_read_archive (const std::string &bytes)
{
  DemoArchiveListing listing;
  struct archive *archive = archive_read_new ();
  archive_read_support_format_all (archive);
  archive_read_support_filter_all (archive);
  if (archive_read_open_memory (archive, bytes.data (), bytes.size ()) != ARCHIVE_OK)
    {
      listing.error
          = archive_error_string (archive) ? archive_error_string (archive) : "open failed";
      archive_read_free (archive);
      return listing;
    }
  struct archive_entry *entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header (archive, &entry)) == ARCHIVE_OK)
    {
      // The format is known only once a header has been read. The mask removes variants, so a
      // ustar archive counts as plain tar.
      listing.format = archive_format (archive) & ARCHIVE_FORMAT_BASE_MASK;
      DemoArchiveItem item;
      item.path = archive_entry_pathname (entry);
      item.perm = archive_entry_perm (entry);
      item.regular = archive_entry_filetype (entry) == AE_IFREG;
      char block[65536];
      la_ssize_t n = 0;
      while ((n = archive_read_data (archive, block, sizeof block)) > 0)
        item.content.append (block, n);
      if (n < 0)
        listing.error
            = archive_error_string (archive) ? archive_error_string (archive) : "read failed";
      listing.items.push_back (std::move (item));
    }
  // End of archive is the one normal way out of the loop; a mere warning on a header also ends it
  // and is reported.
  if (status != ARCHIVE_EOF)
    listing.error = archive_error_string (archive) ? archive_error_string (archive) : "bad archive";
  archive_read_free (archive);
  return listing;
}
