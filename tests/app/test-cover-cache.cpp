/* The cover cache against a scripted HTTP server, with PNG and JPEG covers
 * made here: scaled copies, memory and disk hits, shared jobs, failures
 * that must leave nothing behind, the memory limit and the token rule. */

#include "oxli-cover-cache-private.h"
#include "oxli-error.h"

#include "oxli-test-http-server.h"
#include "oxli-test.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>

namespace
{

// The token test looks only at whether an Authorization header arrives, not at this text.
constexpr const char *TOKEN = "tok-covers-5e1d";

// The alpha flag picks the file format along with the pixels: PNG when set, JPEG when not, since
// JPEG has no alpha channel. The lowest byte of the fill colour is the alpha value and counts only
// for the PNG.
std::string
make_image (int width, int height, bool alpha)
{
  g_autoptr (GdkPixbuf) pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, alpha, 8, width, height);
  gdk_pixbuf_fill (pixbuf, 0x3366cc80);
  g_autofree char *buffer = nullptr;
  gsize size = 0;
  g_autoptr (GError) error = nullptr;
  if (!gdk_pixbuf_save_to_buffer (pixbuf, &buffer, &size, alpha ? "png" : "jpeg", &error, nullptr))
    ADD_FAILURE () << error->message;
  // The size is passed because image data contains zero bytes, at which a plain C string would
  // end.
  return std::string (buffer, size);
}

// The CRC-32 that closes every PNG chunk, worked out bit by bit. The register starts as all ones
// and is inverted at the end; without either step the sums would not match what a PNG reader
// computes.
guint32
crc32 (const std::string &data)
{
  guint32 crc = 0xffffffff;
  for (unsigned char byte : data)
    {
      crc ^= byte;
      // The factor 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
      // polynomial is mixed in only when a 1 is shifted out.
      for (int k = 0; k < 8; k++)
        crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
  return ~crc;
}

// PNG stores its integers with the highest byte first: 7100, which is 0x1BBC, becomes the bytes 00
// 00 1b bc.
std::string
be32 (guint32 value)
{
  return { static_cast<char> (value >> 24), static_cast<char> (value >> 16),
           static_cast<char> (value >> 8), static_cast<char> (value) };
}

/* A PNG that claims @width × @height and holds no pixel data: a decoder
 * that believed it would allocate the whole picture first. */
std::string
png_header_only (guint32 width, guint32 height)
{
  // The explicit length keeps the zero bytes at the end of the literal. The chunk's type name is
  // part of this string because the checksum covers type and data, though not the length: 4 + 4 +
  // 5 = 13 bytes of data.
  std::string ihdr = "IHDR" + be32 (width) + be32 (height) + std::string ("\x08\x02\0\0\0", 5);
  return std::string ("\x89PNG\r\n\x1a\n", 8) + be32 (13) + ihdr + be32 (crc32 (ihdr)) + be32 (0)
         + "IEND" + be32 (crc32 ("IEND"));
}

// The content type says PNG whatever the body is, so the JPEG covers and the HTML page below
// arrive under it too.
OxliTestReply
image_reply (std::string body)
{
  OxliTestReply reply;
  reply.body = std::move (body);
  reply.content_type = "image/png";
  return reply;
}

// A text shorter than the prefix does not match, so a file that reads as empty fails the check.
bool
starts_with (const std::string &text, const std::string &prefix)
{
  return text.compare (0, prefix.size (), prefix) == 0;
}

// Each test gets its own server, folder, client and cache. Most go through load () or load_ok (),
// then judge the cache from outside: by the requests the server counted and by the files in the
// folder.
class CoverCacheTest : public testing::Test
{
protected:
  void SetUp () override
  {
    client_ = oxli_client_new (server_.url ().c_str ());
    oxli_client_set_token (client_, TOKEN);
    cache_ = oxli_cover_cache_new (client_, dir_.path ().c_str ());
  }

  void TearDown () override
  {
    // This must be the last reference: one leaked by a test, or still held by an unfinished load,
    // stops the run here.
    g_assert_finalize_object (cache_);
    g_clear_object (&client_);
  }

  /* Another cache on the same folders, with nothing in memory. */
  void renew_cache ()
  {
    // The old cache has to be gone before the new one starts, so that later hits can come only
    // from the disk. Textures a test still holds do not matter, as the new cache does not know
    // them.
    g_assert_finalize_object (cache_);
    cache_ = oxli_cover_cache_new (client_, dir_.path ().c_str ());
  }

  // Turns the asynchronous pair into one blocking call. The waiter lives on the stack and must
  // outlast the callback, which wait () ensures by returning only with the result. The caller owns
  // the texture.
  GdkTexture *load (const std::string &path, int height, GError **error,
                    GCancellable *cancellable = nullptr)
  {
    OxliTestWaiter waiter;
    oxli_cover_cache_load_async (cache_, path.c_str (), height, cancellable,
                                 OxliTestWaiter::callback, &waiter);
    return oxli_cover_cache_load_finish (cache_, waiter.wait (), error);
  }

  /* The texture, or a failure of the test. */
  GdkTexture *load_ok (const std::string &path, int height)
  {
    g_autoptr (GError) error = nullptr;
    GdkTexture *texture = load (path, height, &error);
    // The streamed message is evaluated only when the check fails, which is when error is set;
    // after a successful load it is null and must not be read.
    EXPECT_NE (texture, nullptr) << path << ": " << error->message;
    return texture;
  }

  // Counts exact matches of the path since the server started, so a test that needs a fresh count
  // uses a fresh path.
  size_t requests_for (const std::string &path) const
  {
    size_t n = 0;
    for (const auto &request : server_.requests ())
      n += request.path == path;
    return n;
  }

  // The name is taken from the resolved URL, not from the path. This repeats the cache's own
  // naming and has to change with it, or the tests would plant and look for files in the wrong
  // place.
  std::string hash_of (const std::string &path) const
  {
    g_autofree char *url = oxli_client_resolve_url (client_, path.c_str ());
    g_autofree char *hash = g_compute_checksum_for_string (G_CHECKSUM_SHA256, url, -1);
    return hash;
  }

  std::string full_size_file (const std::string &path) const { return dir_.file (hash_of (path)); }

  // A height of 300 gives the hash followed by ".300" in the folder "scaled", so each height has a
  // file of its own.
  std::string scaled_file (const std::string &path, int height) const
  {
    return dir_.file ("scaled/" + hash_of (path) + "." + std::to_string (height));
  }

  // The server and the folder are destroyed only after TearDown (), so they outlast the client and
  // the cache that use them.
  OxliTestServer server_;
  OxliTempDir dir_;
  OxliClient *client_ = nullptr;
  OxliCoverCache *cache_ = nullptr;
};

TEST_F (CoverCacheTest, ScaledCopyOnlyWhenItSparesDecoding)
{
  struct Case
  {
    int image_height;
    int asked;
    bool alpha;
    bool scaled_copy;
    int texture_height;
    const char *why;
  };
  // With 1000 pixels on disk the limit is 1000 × 0.85 = 850: asking for 900 decodes the full-size
  // file and still yields a texture 900 high, while 300 lies below 850 and gets a copy.
  const Case cases[] = {
    { 1000, 900, false, false, 900, "1000 × 0.85 is not above 900" },
    { 1000, 300, false, true, 300, "a third of the height is worth a copy" },
    { 1000, 300, true, true, 300, "a picture with alpha keeps it" },
    { 1000, 0, false, false, 1000, "height 0 is the full size, never copied" },
    { 200, 300, false, false, 200, "nothing is scaled up" },
  };
  int n = 0;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      // A path per row, so that no row is answered from what an earlier one cached.
      std::string path = "/covers/" + std::to_string (n++) + ".img";
      server_.on ("GET", path, image_reply (make_image (100, c.image_height, c.alpha)));

      g_autoptr (GdkTexture) texture = load_ok (path, c.asked);
      ASSERT_NE (texture, nullptr);
      EXPECT_EQ (gdk_texture_get_height (texture), c.texture_height);
      // Read straight after the load, so the copy must be on disk by the time the load finishes.
      // An empty string stands for no file.
      std::string copy = oxli_test_read_file (scaled_file (path, c.asked));
      EXPECT_EQ (!copy.empty (), c.scaled_copy);
      if (c.scaled_copy)
        {
          // These are the opening bytes of PNG and JPEG: a copy with alpha has to be a PNG, as
          // JPEG would lose the transparency.
          EXPECT_TRUE (starts_with (copy, c.alpha ? "\x89PNG" : "\xff\xd8"));
        }
    }
}

TEST_F (CoverCacheTest, MemoryAndDiskHitsMakeNoRequest)
{
  const std::string path = "/covers/hit.jpg";
  server_.on ("GET", path, image_reply (make_image (100, 1000, false)));

  g_autoptr (GdkTexture) first = load_ok (path, 300);
  // Peeking gives a borrowed pointer, which is why it is not released. Comparing addresses is
  // sound because first keeps its texture alive.
  EXPECT_EQ (oxli_cover_cache_peek (cache_, path.c_str (), 300), first);
  g_autoptr (GdkTexture) again = load_ok (path, 300);
  EXPECT_EQ (again, first);
  EXPECT_EQ (requests_for (path), 1u);

  renew_cache ();
  // Shows that the new cache starts empty, so the two loads below must be served from the scaled
  // copy and the full-size file.
  EXPECT_EQ (oxli_cover_cache_peek (cache_, path.c_str (), 300), nullptr);
  g_autoptr (GdkTexture) scaled = load_ok (path, 300);
  g_autoptr (GdkTexture) full = load_ok (path, 0);
  ASSERT_NE (full, nullptr);
  EXPECT_EQ (gdk_texture_get_height (full), 1000);
  EXPECT_EQ (oxli_cover_cache_peek (cache_, path.c_str (), -1), full); /* below 0 is 0 */
  EXPECT_EQ (requests_for (path), 1u);
}

TEST_F (CoverCacheTest, TwoLoadsOfOneKeyShareOneDownload)
{
  const std::string path = "/covers/shared.png";
  server_.on ("GET", path, image_reply (make_image (100, 400, true)));

  // Both loads start before the main loop runs again, so the first cannot have finished when the
  // second arrives and must be joined, not repeated.
  OxliTestWaiter a, b;
  oxli_cover_cache_load_async (cache_, path.c_str (), 200, nullptr, OxliTestWaiter::callback, &a);
  oxli_cover_cache_load_async (cache_, path.c_str (), 200, nullptr, OxliTestWaiter::callback, &b);
  // Each finish hands out a reference of its own, even though both point to the same texture.
  g_autoptr (GdkTexture) ta = oxli_cover_cache_load_finish (cache_, a.wait (), nullptr);
  g_autoptr (GdkTexture) tb = oxli_cover_cache_load_finish (cache_, b.wait (), nullptr);
  ASSERT_NE (ta, nullptr);
  EXPECT_EQ (ta, tb);
  EXPECT_EQ (requests_for (path), 1u);
}

TEST_F (CoverCacheTest, LoadCancelledBeforeThePumpMakesNoRequest)
{
  const std::string path = "/covers/cancelled.png";
  server_.on ("GET", path, image_reply (make_image (100, 100, true)));
  g_autoptr (GCancellable) cancellable = g_cancellable_new ();
  g_cancellable_cancel (cancellable);

  g_autoptr (GError) error = nullptr;
  g_autoptr (GdkTexture) texture = load (path, 100, &error, cancellable);
  EXPECT_EQ (texture, nullptr);
  EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  // Lets any work still queued run first; otherwise the count of zero could merely mean that the
  // request had not gone out yet.
  oxli_test_drain_main_context ();
  EXPECT_EQ (requests_for (path), 0u);
}

TEST_F (CoverCacheTest, CorruptFileOnDiskIsFetchedOnceAndReplaced)
{
  const std::string path = "/covers/corrupt.png";
  const std::string image = make_image (100, 100, true);
  server_.on ("GET", path, image_reply (image));
  // Planted under the very name the cache looks up, so the load meets this file before it thinks
  // of the server.
  oxli_test_write_file (full_size_file (path), "not a picture at all");

  g_autoptr (GdkTexture) texture = load_ok (path, 0);
  EXPECT_EQ (requests_for (path), 1u);
  // The comparison is byte for byte: the cache keeps the download as it came and does not encode
  // it again.
  EXPECT_EQ (oxli_test_read_file (full_size_file (path)), image);
}

TEST_F (CoverCacheTest, CorruptScaledCopyIsMadeAgainFromTheFullSizeFile)
{
  const std::string path = "/covers/scaled.jpg";
  server_.on ("GET", path, image_reply (make_image (100, 1000, false)));
  g_autoptr (GdkTexture) first = load_ok (path, 300);
  // The good texture is still in memory at this point, so the spoilt file is noticed only after
  // renew_cache ().
  oxli_test_write_file (scaled_file (path, 300), "spoilt");

  renew_cache ();
  g_autoptr (GdkTexture) again = load_ok (path, 300);
  ASSERT_NE (again, nullptr);
  EXPECT_EQ (gdk_texture_get_height (again), 300);
  EXPECT_TRUE (starts_with (oxli_test_read_file (scaled_file (path, 300)), "\xff\xd8"));
  // Still the one request of the first load: the full-size file was enough to make the copy again.
  EXPECT_EQ (requests_for (path), 1u);
}

TEST_F (CoverCacheTest, FailedDownloadsLeaveNothingBehind)
{
  const std::string image = make_image (100, 1000, false);
  struct Case
  {
    OxliTestReply reply;
    GQuark domain;
    std::optional<int> code;
    const char *why;
    bool refused_by_size = false; /* before any pixel is allocated */
  };
  // Each row breaks one rule. The cut-short reply announces the whole size but sends half. 9000 ×
  // 10 is few pixels but one side is above 8192; 7100 × 7100 keeps both sides below that but makes
  // 50,410,000 pixels.
  const Case cases[] = {
    { image_reply ("<html>not found</html>"), GDK_PIXBUF_ERROR, std::nullopt,
      "an undecodable download is not kept" },
    { OxliTestReply::cut_short (image.substr (0, image.size () / 2), image.size ()), OXLI_ERROR,
      OXLI_ERROR_NETWORK, "a cut-short download is not kept" },
    { OxliTestReply::json (404, "{}"), OXLI_ERROR, OXLI_ERROR_NOT_FOUND, "no cover there" },
    { image_reply (std::string (32 * 1024 * 1024 + 1, 'x')), OXLI_ERROR, OXLI_ERROR_TOO_LARGE,
      "more than 32 MiB is no cover" },
    { image_reply (make_image (9000, 10, true)), GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
      "a side above 8192 pixels is refused" },
    { image_reply (png_header_only (7100, 7100)), GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
      "above 50 megapixels is refused before decoding" },
  };
  int n = 0;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      std::string path = "/covers/bad-" + std::to_string (n++);
      server_.on ("GET", path, c.reply);

      g_autoptr (GError) error = nullptr;
      g_autoptr (GdkTexture) texture = load (path, 300, &error);
      EXPECT_EQ (texture, nullptr);
      ASSERT_NE (error, nullptr);
      EXPECT_EQ (error->domain, c.domain) << error->message;
      // Without a code only the error domain is checked, as for the HTML page, where the exact
      // decoder error does not matter.
      if (c.code)
        {
          EXPECT_EQ (error->code, *c.code) << error->message;
        }
      if (c.refused_by_size)
        {
          EXPECT_STREQ (error->message, "The image is too large");
        }
      EXPECT_FALSE (g_file_test (full_size_file (path).c_str (), G_FILE_TEST_EXISTS));
      EXPECT_FALSE (g_file_test (scaled_file (path, 300).c_str (), G_FILE_TEST_EXISTS));

      /* Nothing cached: asking again asks the server again. */
      g_autoptr (GdkTexture) retry = load (path, 300, nullptr);
      EXPECT_EQ (requests_for (path), 2u);
    }
}

TEST_F (CoverCacheTest, MemoryLimitDropsTheLeastRecentNeverTheNewest)
{
  const std::string image = make_image (100, 100, true);
  for (const char *name : { "a", "b", "c", "d" })
    server_.on ("GET", std::string ("/covers/") + name, image_reply (image));
  // A decoded cover counts 100 × 100 pixels of 4 bytes, 40,000 bytes, and the limit of 100,000
  // holds two of them but not three.
  constexpr gsize ONE = 100 * 100 * 4;
  _oxli_cover_cache_set_memory_limit (cache_, ONE * 5 / 2);

  g_autoptr (GdkTexture) a = load_ok ("/covers/a", 0);
  g_autoptr (GdkTexture) b = load_ok ("/covers/b", 0);
  // This peek is a step of the test, not just a check: it makes a more recent than b. Loading c
  // then brings the total to 120,000 bytes, and dropping b alone brings it back to 80,000.
  ASSERT_NE (oxli_cover_cache_peek (cache_, "/covers/a", 0), nullptr); /* a is used again */
  g_autoptr (GdkTexture) c = load_ok ("/covers/c", 0);
  EXPECT_EQ (oxli_cover_cache_peek (cache_, "/covers/b", 0), nullptr);
  EXPECT_NE (oxli_cover_cache_peek (cache_, "/covers/a", 0), nullptr);
  EXPECT_NE (oxli_cover_cache_peek (cache_, "/covers/c", 0), nullptr);
  EXPECT_EQ (_oxli_cover_cache_get_memory_bytes (cache_), 2 * ONE);

  // Now one cover of 40,000 bytes exceeds the limit of 20,000. The newest stays all the same, and
  // everything older goes.
  _oxli_cover_cache_set_memory_limit (cache_, ONE / 2);
  g_autoptr (GdkTexture) d = load_ok ("/covers/d", 0);
  EXPECT_NE (oxli_cover_cache_peek (cache_, "/covers/d", 0), nullptr);
  EXPECT_EQ (oxli_cover_cache_peek (cache_, "/covers/a", 0), nullptr);
  EXPECT_EQ (oxli_cover_cache_peek (cache_, "/covers/c", 0), nullptr);
  EXPECT_EQ (_oxli_cover_cache_get_memory_bytes (cache_), ONE);
}

TEST_F (CoverCacheTest, TokenGoesOnlyToTheServerItself)
{
  const std::string image = make_image (50, 50, true);
  server_.on ("GET", "/covers/own.png", image_reply (image));
  server_.on ("GET", "/elsewhere/other.png", image_reply (image));
  struct Case
  {
    std::string address;
    std::string path;
    bool token;
    const char *why;
  };
  // The second address reaches the same server and port under another host name. The cover must
  // still load, only without the token.
  const Case cases[] = {
    { "/covers/own.png", "/covers/own.png", true, "a path on the server" },
    { "http://localhost:" + std::to_string (server_.port ()) + "/elsewhere/other.png",
      "/elsewhere/other.png", false, "another host is another origin" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.why);
      g_autoptr (GdkTexture) texture = load_ok (c.address, 0);
      // Must hold before the header is read, since last () is only the request of this row if one
      // was made.
      ASSERT_EQ (requests_for (c.path), 1u);
      const char *authorization = server_.last ().header ("Authorization");
      EXPECT_EQ (authorization != nullptr, c.token);
    }
}

TEST_F (CoverCacheTest, MissingAddressIsNoCover)
{
  // The cast gives both elements the same type; a bare nullptr would keep the list's type from
  // being deduced.
  for (const char *address : { "", static_cast<const char *> (nullptr) })
    {
      OxliTestWaiter waiter;
      oxli_cover_cache_load_async (cache_, address, 100, nullptr, OxliTestWaiter::callback,
                                   &waiter);
      g_autoptr (GError) error = nullptr;
      g_autoptr (GdkTexture) texture
          = oxli_cover_cache_load_finish (cache_, waiter.wait (), &error);
      EXPECT_TRUE (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
      EXPECT_STREQ (error->message, "No cover");
      EXPECT_EQ (oxli_cover_cache_peek (cache_, address, 100), nullptr);
    }
}

TEST_F (CoverCacheTest, FinishRefusesAResultOfAnotherCache)
{
  server_.on ("GET", "/covers/mine.png", image_reply (make_image (10, 10, true)));
  g_autoptr (OxliCoverCache) other = oxli_cover_cache_new (client_, dir_.path ().c_str ());
  OxliTestWaiter waiter;
  oxli_cover_cache_load_async (other, "/covers/mine.png", 0, nullptr, OxliTestWaiter::callback,
                               &waiter);
  GAsyncResult *result = waiter.wait ();
  {
    // The task belongs to the other cache, so this finish must refuse it with a critical and
    // return null. The block confines the expected critical to this one call.
    OXLI_EXPECT_CRITICAL ("oxli-covers", "g_task_is_valid");
    EXPECT_EQ (oxli_cover_cache_load_finish (cache_, result, nullptr), nullptr);
  }
  // The refusal must not have used up the result: its rightful owner can still finish it.
  g_autoptr (GdkTexture) texture = oxli_cover_cache_load_finish (other, result, nullptr);
  EXPECT_NE (texture, nullptr);
}

} // namespace
