// The scan of a rule's input folder. Each entry is opened once, without following links and
// without blocking, and vetted on that descriptor: a regular file with a single link that no
// writer holds open and that has stopped changing. The back-ends get a private copy made from
// the same descriptor, so that an input swapped for a link after the check hands over nothing
// but what was vetted; the later move of the input checks that its name still holds the file
// that was read.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace sg {

// Which file a name stood for when it was taken. An inode number is reused as soon as its
// file is gone, so the size and modification time it had are part of it too; -1 for a size
// not recorded (entries written before they were) compares device and inode alone.
struct TInputIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t mtime_ns = 0;
  bool Known() const { return inode != 0; }
  bool Matches(const struct stat& st) const;
};

// Who may read a vetted input, as it was when it was taken: its outputs get no more.
struct TInputAccess {
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = 0;
  bool Known() const { return owner != static_cast<uid_t>(-1); }
};

// One vetted input, open for reading; the descriptor is closed with the object.
class TOpenInput {
 public:
  TOpenInput() = default;
  ~TOpenInput();
  TOpenInput(const TOpenInput&) = delete;
  TOpenInput& operator=(const TOpenInput&) = delete;

  int fd = -1;
  std::string name;  // the entry's name in its folder
  TInputIdentity identity;
  TInputAccess access;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

class TInputScanner {
 public:
  TInputScanner() = default;
  ~TInputScanner();
  TInputScanner(const TInputScanner&) = delete;
  TInputScanner& operator=(const TInputScanner&) = delete;

  enum class Verdict {
    kTake,        // vetted and open
    kWait,        // still written, held, or changed since it was last seen
    kSkip,        // a folder, or gone
    kNotRegular,  // a link, FIFO, socket or device: never opened for reading
    kLinked,      // a regular file with more than one name
    kUnreadable,  // a regular file its owner may not read
  };

  // How long a file must stay the same (size, modification and change times, identity) before
  // it is taken; 0 takes a file that no writer holds at first sight. Files on which no lease
  // can be taken wait at least 2 s.
  void SetSettleMs(int64_t ms) { settle_ms_ = ms; }
  int64_t SettleMs() const { return settle_ms_; }

  // Vets the entry `name` of the folder held open as `folder_fd`, whose path is `folder` (a
  // native path ending without a separator is fine).
  Verdict Vet(int folder_fd, const std::string& folder, const std::string& name, TOpenInput* input);
  // Forgets what was seen of files under `folder` that were not looked at in this pass.
  void ForgetOthers(const std::string& folder);

  // Makes the private work folder (mode 0700) under $TMPDIR or /tmp, held locked while the
  // object lives. The work folders there that no living processor holds (left by one that was
  // killed) are removed first; `stale_removed` counts them. False with the reason.
  bool CreateWorkFolder(std::string* error, int* stale_removed = nullptr);
  // Removes the work folders of this account under `base` that no processor holds; returns
  // how many.
  static int RemoveStaleWorkFolders(const std::string& base);
  static std::string WorkBase();
  // Removes the work folder and everything in it.
  void RemoveWorkFolder();
  const std::string& WorkFolder() const { return work_; }
  // The largest input taken, in bytes; 0 takes any size.
  void SetMaxInputSize(int64_t bytes) { max_input_size_ = bytes; }
  // Copies the open input to a new folder of its own in the work folder, under the input's
  // name; holes in the input stay holes in the copy. False with the reason; `changed` is set
  // when the file changed while it was read. A file over the size limit is refused.
  bool CopyToWork(const TOpenInput& input, std::string* copy, std::string* error, bool* changed);
  // Removes a copy and its folder.
  void RemoveWorkCopy(const std::string& copy);

  // Whether the entry at `path` is still the file `identity` stands for (no link followed on
  // the way or at the end).
  static bool SameEntry(const std::string& path, const TInputIdentity& identity);
  // Whether nobody holds the regular file at `path` open for writing or without sharing; no
  // link is followed, and a FIFO is never opened.
  static bool NoWriter(const std::string& path);

 private:
  struct Seen {
    int64_t size = -1;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    TInputIdentity identity;
    int64_t since_ms = 0;
    bool looked_at = false;
  };

  int64_t settle_ms_ = 0;
  int64_t max_input_size_ = 0;
  std::map<std::string, Seen> seen_;
  static constexpr char kWorkPrefix[] = "sluicegate-work-";
  std::string work_;
  int work_lock_ = -1;
  uint64_t copies_ = 0;
};

}  // namespace sg
