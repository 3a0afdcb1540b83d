// The read-only memory stream.
#include <gtest/gtest.h>

#include <string>

#include "tavro/common/memory_stream.h"

using namespace manager;

namespace {

// create hands back an IStream with one reference over the given view, and the final Release
// deletes it.
TEST(MemoryStream, ReadSeekAndStat) {
  const std::string data = "0123456789";
  IStream *s = MemoryStream::create(MemoryView::fromString(data));
  char buf[16] = {};
  ULONG n = 99;
  // Read returns S_OK whenever at least one byte is read, even fewer than asked. It returns
  // S_FALSE with a count of 0 when nothing is read.
  EXPECT_EQ(s->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(s->Read(buf, 100, &n), S_OK) << "the rest, shorter than asked";
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(s->Read(buf, 1, &n), S_FALSE) << "nothing left";
  EXPECT_EQ(n, 0u);
  std::uint64_t pos = 0;
  // A failed seek leaves the position as it was (9 stays 9). A move of 0x100000002 is cut to its
  // low 32 bits, which is 2. An origin of 3 is rejected.
  struct SeekCase {
    std::int64_t move;
    std::uint32_t origin;
    HRESULT hr;
    std::uint64_t position; // after the call
  } seeks[] = {
      {2, STREAM_SEEK_SET, S_OK, 2},
      {3, STREAM_SEEK_CUR, S_OK, 5},
      {-1, STREAM_SEEK_END, S_OK, 9},
      {-10, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 9}, // below 0
      {0, 3, STG_E_INVALIDFUNCTION, 9},
      {0x100000002LL, STREAM_SEEK_SET, S_OK, 2}, // the low 32 bits only
      {0x7FFFFFFF, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 2},
      {0, STREAM_SEEK_END, S_OK, 10},
  };
  for (const SeekCase &c : seeks) {
    EXPECT_EQ(s->Seek(c.move, c.origin, &pos), c.hr) << c.move;
    if (c.hr == S_OK) {
      EXPECT_EQ(pos, c.position);
    }
  }
  EXPECT_EQ(s->Read(buf, 1, &n), S_FALSE) << "at the end after seeking to it";
  // Seeking to 20, past the 10-byte end, is allowed, and the read then gives S_FALSE. Null
  // out-pointers are accepted.
  EXPECT_EQ(s->Seek(20, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s->Read(buf, 1, nullptr), S_FALSE) << "past the end";
  EXPECT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(s->Read(buf, 0, &n), S_FALSE) << "a request of 0";
  // Write reports S_OK but leaves the data as it was, so the next read still gives '0'.
  EXPECT_EQ(s->Write("x", 1, &n), S_OK);
  EXPECT_EQ(s->Read(buf, 1, &n), S_OK);
  EXPECT_EQ(buf[0], '0') << "writes change nothing";

  STATSTG st;
  // cbSize and grfMode are set to other values first, so the check shows that Stat overwrites them
  // (cbSize 10, grfMode 0, name null).
  st.cbSize = 1;
  st.grfMode = 7;
  EXPECT_EQ(s->Stat(&st, 0), S_OK);
  EXPECT_EQ(st.type, STGTY_STREAM);
  EXPECT_EQ(st.cbSize, 10u);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(st.grfMode, 0u);
  EXPECT_EQ(s->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->SetSize(1), E_NOTIMPL);
  EXPECT_EQ(s->Commit(0), E_NOTIMPL);
  IStream *clone = nullptr;
  EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(s->Release(), 0u);
}

// Each of the three QueryInterface calls returns the same pointer and adds a reference, so there
// are 1 + 3 = 4, and AddRef returns 5. An unknown IID sets p to null and returns E_NOINTERFACE.
TEST(MemoryStream, InterfacesAndReferenceCount) {
  IStream *s = MemoryStream::create(MemoryView());
  void *p = nullptr;
  for (const IID &iid : {IID_IUnknown, IID_IStream, IID_ISequentialStream}) {
    EXPECT_EQ(s->QueryInterface(iid, &p), S_OK);
    EXPECT_EQ(p, s);
  }
  EXPECT_EQ(s->AddRef(), 5u) << "one from create, three from QueryInterface";
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(s->QueryInterface(other, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  // Releases count down from 4 to 1, and the last Release returns 0.
  for (ULONG left = 4; left > 0; --left)
    EXPECT_EQ(s->Release(), left);
  EXPECT_EQ(s->Release(), 0u) << "deleted at 0 (the sanitizer build checks for a leak)";
}

} // namespace
