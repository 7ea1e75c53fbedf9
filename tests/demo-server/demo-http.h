#pragma once

/* A small HTTP client for the demo server's tests: requests run on the
 * default main context (the server under test may share it) and every wait
 * is bounded. */

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

struct DemoReply
{
  guint status = 0;
  std::string body;
  std::string content_type;
  std::string error; /* transport failure, if any */

  /* The body parsed as JSON; NULL when it is not. Owned by the reply. */
  JsonNode *json () const;
  JsonObject *object () const;
  JsonArray *array () const;
  /* The string member "detail" of an error reply, or "". */
  std::string detail () const;

private:
  mutable std::shared_ptr<JsonNode> json_;
};

/* A request on its way; finished once done is set. */
struct DemoPending
{
  bool done = false;
  DemoReply reply;
  GCancellable *cancellable = nullptr;
  ~DemoPending ();
};

class DemoHttp
{
public:
  explicit DemoHttp (std::string base_url);
  ~DemoHttp ();

  DemoHttp (const DemoHttp &) = delete;
  DemoHttp &operator= (const DemoHttp &) = delete;

  const std::string &base_url () const { return base_url_; }

  /* @authorization: the whole header value, or NULL to send none. */
  DemoReply send (const char *method, const std::string &path, const char *authorization,
                  const std::string &body = {}, const char *content_type = nullptr);
  DemoReply get (const std::string &path);
  DemoReply send_json (const char *method, const std::string &path, const std::string &json);
  DemoReply send_form (const char *method, const std::string &path, SoupMultipart *form);
  /* Sends a message made by the caller, with the demo's token unless
   * @add_token is false. */
  DemoReply send_message (SoupMessage *msg, bool add_token = true);

  std::unique_ptr<DemoPending> start (SoupMessage *msg, bool add_token = true);
  SoupMessage *new_message (const char *method, const std::string &path);

  /* The bearer header that the demo's fixed token passes. */
  static const char *bearer ();

private:
  std::string base_url_;
  SoupSession *session_;
};

/* A multipart form with one file part. */
SoupMultipart *demo_file_form (const char *part_name, const char *file_name,
                               const std::string &content);

/* "a", "b" and "c" of a JSON array of strings, joined with ",". */
std::string demo_join_strings (JsonArray *array);
/* The integers of a JSON array joined with ",". */
std::string demo_join_ints (JsonArray *array);
/* The member names of an object in order, joined with ",". */
std::string demo_member_names (JsonObject *object);

/* What an archive holds, read with libarchive. */
struct DemoArchiveItem
{
  std::string path;
  std::string content;
  unsigned perm = 0;
  bool regular = false;
};

struct DemoArchiveListing
{
  int format = 0; /* ARCHIVE_FORMAT_* of the archive, without the variant bits */
  std::vector<DemoArchiveItem> items;
  std::string error;
};

DemoArchiveListing demo_read_archive (const std::string &bytes);

/* The entry paths in order, joined with "|". */
std::string demo_archive_paths (const DemoArchiveListing &listing);
