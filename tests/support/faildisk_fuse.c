/*
 * faildisk_fuse: serves a disk image through FUSE and makes it fail like a
 * dying or vanishing drive, so copy tests can meet real kernel errors.
 *
 * The mount holds two files:
 *   disk  the backing image; reads and writes pass through at the same
 *         offsets, size = size of the backing file. Opened with direct_io so
 *         the kernel caches nothing and every read reaches this program.
 *   ctl   control and status (see below).
 *
 * Usage:
 *   faildisk_fuse [options] BACKING MOUNTPOINT [extra libfuse options...]
 * Options:
 *   --bad A[-B]             512-byte sectors A..B (inclusive) fail reads with
 *                           EIO; may be repeated.
 *   --gone-after-bytes N    after N bytes have been served by reads, the drive
 *                           is gone: the read that would take the total past N
 *                           fails, and so does every later read and write.
 *   --gone-errno E          errno of a gone drive, number or name
 *                           (default ENODEV).
 *   --gone                  start gone.
 *   --die-with-parent       exit (and unmount) when the starting process dies,
 *                           so a crashed test does not leave the mount behind.
 * The program always runs in the foreground and single-threaded: requests are
 * handled strictly one after another, which keeps byte counts and the moment a
 * trigger fires deterministic.
 *
 * A read request that touches any bad sector fails whole with EIO, as a real
 * drive fails a multi-sector command. Writes ignore bad sectors (a drive
 * remaps on write). A gone drive fails reads, writes, fsync and new opens of
 * `disk` with the gone errno.
 *
 * Control at run time: write commands to `ctl` (one per line, or separated by
 * ';'); a bad command makes the write fail with EINVAL.
 *   bad A[-B]               add bad sectors
 *   good A[-B] | good all   remove bad sectors
 *   gone E                  the drive is gone now; E = number or name
 *   gone-after-bytes N [E]  gone once N more bytes have been served
 *   back                    clear the gone state and any pending trigger
 *   flip N                  from now on, reads give byte N (an offset of the
 *                           disk) with its bits inverted, as a drive that
 *                           returns other data than it was given
 *   flip none               reads give every byte as it is again
 *   delay US                every read waits US microseconds first, as a slow
 *                           drive (0: no wait)
 *   forget                  no sector counts as served before any more
 * SIGUSR1 makes the drive gone with the --gone-errno value.
 * Reading `ctl` returns "key value" lines: bytes_read, reads, bad_reads,
 * gone_reads, writes, gone (0 or the errno), gone_after_bytes (total-byte
 * limit, or -1), reread_bytes (bytes served of sectors that a read had
 * served before: what a rescue read twice), bad (ranges).
 */
#define FUSE_USE_VERSION 35
#define _GNU_SOURCE

#include <fuse.h>

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define SECTOR 512u
#define DISK_NAME "disk"
#define CTL_NAME "ctl"

struct range {
  uint64_t first;
  uint64_t last;
};

static struct {
  pthread_mutex_t lock;
  int backing_fd;
  int backing_writable;
  struct range* bad;
  size_t bad_count;
  size_t bad_cap;
  int gone_errno;     /* errno used when the drive goes */
  int gone;           /* 0, or the errno every I/O fails with */
  int64_t gone_limit; /* total served bytes allowed, -1 = none */
  int limit_errno;    /* errno when gone_limit fires */
  uint64_t bytes_read;
  uint64_t reads;
  uint64_t bad_reads;
  uint64_t gone_reads;
  uint64_t writes;
  int64_t flipped; /* the offset read back inverted, -1 = none */
  uint64_t delay_us;
  uint64_t reread_bytes;
  unsigned char* served; /* one bit per sector a read has served */
  uint64_t served_sectors;
} g = {
    .lock = PTHREAD_MUTEX_INITIALIZER,
    .backing_fd = -1,
    .gone_errno = ENODEV,
    .gone_limit = -1,
    .limit_errno = ENODEV,
    .flipped = -1,
};

static volatile sig_atomic_t g_sigusr1;

static void on_sigusr1(int sig) {
  (void)sig;
  g_sigusr1 = 1;
}

/* Picks up SIGUSR1; called with the lock held. */
static void poll_signal(void) {
  if (g_sigusr1) {
    g_sigusr1 = 0;
    g.gone = g.gone_errno;
  }
}

static const struct {
  const char* name;
  int value;
} errno_names[] = {
    {"EIO", EIO},           {"ENODEV", ENODEV},       {"ENXIO", ENXIO},
    {"ENOENT", ENOENT},     {"ENOMEDIUM", ENOMEDIUM}, {"ETIMEDOUT", ETIMEDOUT},
    {"ENOTCONN", ENOTCONN}, {"ESHUTDOWN", ESHUTDOWN}, {"EROFS", EROFS},
    {"EACCES", EACCES},     {"EPERM", EPERM},         {"ENOSPC", ENOSPC},
    {"EBUSY", EBUSY},       {"EAGAIN", EAGAIN},       {"ENODATA", ENODATA},
    {"EILSEQ", EILSEQ},     {"EREMOTEIO", EREMOTEIO}, {"ENOLINK", ENOLINK},
    {"EBADF", EBADF},       {"EINVAL", EINVAL},       {"ESTALE", ESTALE},
};

/* Returns a positive errno, or 0 if `text` is neither a number nor a known
 * name. */
static int parse_errno(const char* text) {
  if (isdigit((unsigned char)text[0])) {
    char* end;
    long v = strtol(text, &end, 10);
    return (*end == '\0' && v > 0 && v < 512) ? (int)v : 0;
  }
  for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; i++)
    if (strcmp(text, errno_names[i].name) == 0) return errno_names[i].value;
  return 0;
}

static int parse_u64(const char* text, uint64_t* out) {
  if (!isdigit((unsigned char)text[0])) return 0;
  char* end;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno || *end != '\0') return 0;
  *out = v;
  return 1;
}

/* "A" or "A-B" with A <= B. */
static int parse_range(const char* text, struct range* r) {
  char buf[64];
  if (strlen(text) >= sizeof buf) return 0;
  strcpy(buf, text);
  char* dash = strchr(buf, '-');
  if (dash) *dash = '\0';
  if (!parse_u64(buf, &r->first)) return 0;
  if (dash) {
    if (!parse_u64(dash + 1, &r->last)) return 0;
  } else {
    r->last = r->first;
  }
  return r->first <= r->last;
}

static int add_bad(struct range r) {
  if (g.bad_count == g.bad_cap) {
    size_t cap = g.bad_cap ? g.bad_cap * 2 : 16;
    struct range* p = realloc(g.bad, cap * sizeof *p);
    if (!p) return 0;
    g.bad = p;
    g.bad_cap = cap;
  }
  g.bad[g.bad_count++] = r;
  return 1;
}

/* Removes sectors first..last from every bad range, splitting where needed. */
static int remove_bad(struct range r) {
  for (size_t i = 0; i < g.bad_count;) {
    struct range b = g.bad[i];
    if (b.last < r.first || b.first > r.last) {
      i++;
      continue;
    }
    g.bad[i] = g.bad[--g.bad_count];
    if (b.first < r.first && !add_bad((struct range){b.first, r.first - 1})) return 0;
    if (b.last > r.last && !add_bad((struct range){r.last + 1, b.last})) return 0;
  }
  return 1;
}

static int overlaps_bad(uint64_t first, uint64_t last) {
  for (size_t i = 0; i < g.bad_count; i++)
    if (!(g.bad[i].last < first || g.bad[i].first > last)) return 1;
  return 0;
}

/* Runs one control command with the lock held; returns 0 or -EINVAL. */
static int run_command(char* line) {
  char* words[4];
  int n = 0;
  for (char *save = NULL, *w = strtok_r(line, " \t\r", &save); w; w = strtok_r(NULL, " \t\r", &save)) {
    if (n == 4) return -EINVAL;
    words[n++] = w;
  }
  if (n == 0) return 0;
  struct range r;
  if (strcmp(words[0], "bad") == 0 && n == 2 && parse_range(words[1], &r)) return add_bad(r) ? 0 : -ENOMEM;
  if (strcmp(words[0], "good") == 0 && n == 2) {
    if (strcmp(words[1], "all") == 0) {
      g.bad_count = 0;
      return 0;
    }
    if (parse_range(words[1], &r)) return remove_bad(r) ? 0 : -ENOMEM;
    return -EINVAL;
  }
  if (strcmp(words[0], "gone") == 0 && n == 2) {
    int e = parse_errno(words[1]);
    if (!e) return -EINVAL;
    g.gone = e;
    return 0;
  }
  if (strcmp(words[0], "gone-after-bytes") == 0 && (n == 2 || n == 3)) {
    uint64_t bytes;
    int e = n == 3 ? parse_errno(words[2]) : g.gone_errno;
    if (!parse_u64(words[1], &bytes) || !e || bytes > INT64_MAX - g.bytes_read) return -EINVAL;
    g.gone_limit = (int64_t)(g.bytes_read + bytes);
    g.limit_errno = e;
    return 0;
  }
  if (strcmp(words[0], "flip") == 0 && n == 2) {
    uint64_t offset;
    if (strcmp(words[1], "none") == 0) {
      g.flipped = -1;
      return 0;
    }
    if (!parse_u64(words[1], &offset) || offset > INT64_MAX) return -EINVAL;
    g.flipped = (int64_t)offset;
    return 0;
  }
  if (strcmp(words[0], "delay") == 0 && n == 2) return parse_u64(words[1], &g.delay_us) ? 0 : -EINVAL;
  if (strcmp(words[0], "forget") == 0 && n == 1) {
    if (g.served) memset(g.served, 0, (size_t)(g.served_sectors / 8 + 1));
    return 0;
  }
  if (strcmp(words[0], "back") == 0 && n == 1) {
    g.gone = 0;
    g.gone_limit = -1;
    return 0;
  }
  return -EINVAL;
}

static int run_commands(const char* text, size_t len) {
  char* copy = strndup(text, len);
  if (!copy) return -ENOMEM;
  int rc = 0;
  for (char *save = NULL, *line = strtok_r(copy, "\n;", &save); line && !rc; line = strtok_r(NULL, "\n;", &save))
    rc = run_command(line);
  free(copy);
  return rc;
}

enum node { NODE_NONE, NODE_ROOT, NODE_DISK, NODE_CTL };

static enum node lookup(const char* path) {
  if (strcmp(path, "/") == 0) return NODE_ROOT;
  if (strcmp(path, "/" DISK_NAME) == 0) return NODE_DISK;
  if (strcmp(path, "/" CTL_NAME) == 0) return NODE_CTL;
  return NODE_NONE;
}

static void* fd_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  /* Nothing may be answered from a kernel cache: every read must reach us. */
  cfg->direct_io = 1;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static int fd_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  st->st_uid = getuid();
  st->st_gid = getgid();
  switch (lookup(path)) {
    case NODE_ROOT:
      st->st_mode = S_IFDIR | 0755;
      st->st_nlink = 2;
      return 0;
    case NODE_DISK: {
      struct stat b;
      if (fstat(g.backing_fd, &b) != 0) return -errno;
      st->st_mode = S_IFREG | (g.backing_writable ? 0644 : 0444);
      st->st_nlink = 1;
      st->st_size = b.st_size;
      st->st_blocks = b.st_blocks;
      st->st_blksize = SECTOR;
      st->st_mtim = b.st_mtim;
      st->st_ctim = b.st_ctim;
      return 0;
    }
    case NODE_CTL:
      st->st_mode = S_IFREG | 0644;
      st->st_nlink = 1;
      st->st_size = 0;
      return 0;
    default: return -ENOENT;
  }
}

static int fd_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
  (void)off;
  (void)fi;
  (void)flags;
  if (lookup(path) != NODE_ROOT) return -ENOTDIR;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, DISK_NAME, NULL, 0, 0);
  fill(buf, CTL_NAME, NULL, 0, 0);
  return 0;
}

static int fd_open(const char* path, struct fuse_file_info* fi) {
  enum node n = lookup(path);
  if (n != NODE_DISK && n != NODE_CTL) return n == NODE_ROOT ? -EISDIR : -ENOENT;
  if (n == NODE_DISK) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY && !g.backing_writable) return -EROFS;
    pthread_mutex_lock(&g.lock);
    poll_signal();
    int gone = g.gone;
    pthread_mutex_unlock(&g.lock);
    if (gone) return -gone;
  }
  fi->direct_io = 1;
  fi->keep_cache = 0;
  fi->nonseekable = 0;
  return 0;
}

static int fd_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  (void)fi;
  (void)size;
  /* `echo cmd > ctl` truncates first; the disk's size is fixed. */
  switch (lookup(path)) {
    case NODE_CTL: return 0;
    case NODE_DISK: return -EPERM;
    default: return -ENOENT;
  }
}

static int status_text(char* buf, size_t cap) {
  size_t len = 0;
#define PUT(...)                                                         \
  do {                                                                   \
    int k = snprintf(buf + len, cap > len ? cap - len : 0, __VA_ARGS__); \
    if (k > 0) len += (size_t)k;                                         \
  } while (0)
  PUT("bytes_read %" PRIu64 "\n", g.bytes_read);
  PUT("reads %" PRIu64 "\n", g.reads);
  PUT("bad_reads %" PRIu64 "\n", g.bad_reads);
  PUT("gone_reads %" PRIu64 "\n", g.gone_reads);
  PUT("writes %" PRIu64 "\n", g.writes);
  PUT("gone %d\n", g.gone);
  PUT("gone_after_bytes %" PRId64 "\n", g.gone_limit);
  PUT("reread_bytes %" PRIu64 "\n", g.reread_bytes);
  PUT("bad");
  for (size_t i = 0; i < g.bad_count; i++) PUT(" %" PRIu64 "-%" PRIu64, g.bad[i].first, g.bad[i].last);
  PUT("\n");
#undef PUT
  return len < cap ? (int)len : (int)cap;
}

/* Counts the bytes of sectors served before, and marks these as served. */
static void note_served(uint64_t off, size_t done, uint64_t disk_size) {
  uint64_t sectors = (disk_size + SECTOR - 1) / SECTOR;
  if (!g.served) {
    g.served = calloc((size_t)(sectors / 8 + 1), 1);
    if (!g.served) return;
    g.served_sectors = sectors;
  }
  for (uint64_t at = off; at < off + done;) {
    uint64_t sector = at / SECTOR;
    uint64_t end = (sector + 1) * SECTOR < off + done ? (sector + 1) * SECTOR : off + done;
    if (sector < g.served_sectors) {
      if (g.served[sector / 8] & (1u << (sector % 8))) g.reread_bytes += end - at;
      g.served[sector / 8] |= (unsigned char)(1u << (sector % 8));
    }
    at = end;
  }
}

static int disk_read(char* buf, size_t size, off_t off) {
  struct stat b;
  if (fstat(g.backing_fd, &b) != 0) return -errno;
  if (off >= b.st_size || size == 0) return 0;
  if ((uint64_t)size > (uint64_t)(b.st_size - off)) size = (size_t)(b.st_size - off);

  pthread_mutex_lock(&g.lock);
  uint64_t delay = g.delay_us;
  pthread_mutex_unlock(&g.lock);
  if (delay) usleep((useconds_t)delay);

  pthread_mutex_lock(&g.lock);
  poll_signal();
  int rc = 0;
  if (!g.gone && g.gone_limit >= 0 && g.bytes_read + size > (uint64_t)g.gone_limit) {
    g.gone = g.limit_errno;
    g.gone_limit = -1;
  }
  if (g.gone) {
    g.gone_reads++;
    rc = -g.gone;
  } else if (overlaps_bad((uint64_t)off / SECTOR, ((uint64_t)off + size - 1) / SECTOR)) {
    g.bad_reads++;
    rc = -EIO;
  }
  pthread_mutex_unlock(&g.lock);
  if (rc) return rc;

  size_t done = 0;
  while (done < size) {
    ssize_t k = pread(g.backing_fd, buf + done, size - done, off + (off_t)done);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (done) break;
      return -errno;
    }
    if (k == 0) break;
    done += (size_t)k;
  }
  pthread_mutex_lock(&g.lock);
  g.reads++;
  g.bytes_read += done;
  note_served((uint64_t)off, done, (uint64_t)b.st_size);
  if (g.flipped >= (int64_t)off && g.flipped < (int64_t)off + (int64_t)done) buf[g.flipped - off] ^= (char)0xff;
  pthread_mutex_unlock(&g.lock);
  return (int)done;
}

static int fd_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  switch (lookup(path)) {
    case NODE_DISK: return disk_read(buf, size, off);
    case NODE_CTL: {
      char text[8192];
      pthread_mutex_lock(&g.lock);
      poll_signal();
      int len = status_text(text, sizeof text);
      pthread_mutex_unlock(&g.lock);
      if (off >= len) return 0;
      size_t n = (size_t)(len - off) < size ? (size_t)(len - off) : size;
      memcpy(buf, text + off, n);
      return (int)n;
    }
    default: return -ENOENT;
  }
}

static int fd_write(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  switch (lookup(path)) {
    case NODE_DISK: {
      pthread_mutex_lock(&g.lock);
      poll_signal();
      int gone = g.gone;
      pthread_mutex_unlock(&g.lock);
      if (gone) return -gone;
      size_t done = 0;
      while (done < size) {
        ssize_t k = pwrite(g.backing_fd, buf + done, size - done, off + (off_t)done);
        if (k < 0) {
          if (errno == EINTR) continue;
          if (done) break;
          return -errno;
        }
        done += (size_t)k;
      }
      pthread_mutex_lock(&g.lock);
      g.writes++;
      pthread_mutex_unlock(&g.lock);
      return (int)done;
    }
    case NODE_CTL: {
      pthread_mutex_lock(&g.lock);
      poll_signal();
      int rc = run_commands(buf, size);
      pthread_mutex_unlock(&g.lock);
      return rc ? rc : (int)size;
    }
    default: return -ENOENT;
  }
}

static int fd_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)fi;
  if (lookup(path) != NODE_DISK) return 0;
  pthread_mutex_lock(&g.lock);
  poll_signal();
  int gone = g.gone;
  pthread_mutex_unlock(&g.lock);
  if (gone) return -gone;
  if ((datasync ? fdatasync(g.backing_fd) : fsync(g.backing_fd)) != 0) return -errno;
  return 0;
}

static const struct fuse_operations ops = {
    .init = fd_init,
    .getattr = fd_getattr,
    .readdir = fd_readdir,
    .open = fd_open,
    .truncate = fd_truncate,
    .read = fd_read,
    .write = fd_write,
    .fsync = fd_fsync,
};

static void usage(const char* argv0) {
  fprintf(stderr,
          "usage: %s [--bad A[-B]]... [--gone-after-bytes N] [--gone-errno E]\n"
          "          [--gone] [--die-with-parent] BACKING MOUNTPOINT "
          "[libfuse options...]\n",
          argv0);
}

int main(int argc, char** argv) {
  const char* backing = NULL;
  const char* mountpoint = NULL;
  int die_with_parent = 0;
  int start_gone = 0;
  uint64_t gone_after = 0;
  int have_gone_after = 0;
  char** extra = calloc((size_t)argc + 1, sizeof *extra);
  int n_extra = 0;
  if (!extra) return 1;

  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(a, "--bad") == 0 && value) {
      struct range r;
      if (!parse_range(value, &r) || !add_bad(r)) {
        fprintf(stderr, "faildisk_fuse: bad range '%s'\n", value);
        return 2;
      }
      i++;
    } else if (strcmp(a, "--gone-after-bytes") == 0 && value) {
      if (!parse_u64(value, &gone_after) || gone_after > INT64_MAX) {
        fprintf(stderr, "faildisk_fuse: bad byte count '%s'\n", value);
        return 2;
      }
      have_gone_after = 1;
      i++;
    } else if (strcmp(a, "--gone-errno") == 0 && value) {
      g.gone_errno = parse_errno(value);
      if (!g.gone_errno) {
        fprintf(stderr, "faildisk_fuse: unknown errno '%s'\n", value);
        return 2;
      }
      i++;
    } else if (strcmp(a, "--gone") == 0) {
      start_gone = 1;
    } else if (strcmp(a, "--die-with-parent") == 0) {
      die_with_parent = 1;
    } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      usage(argv[0]);
      return 0;
    } else if (a[0] != '-' && !backing) {
      backing = a;
    } else if (a[0] != '-' && !mountpoint) {
      mountpoint = a;
    } else {
      extra[n_extra++] = argv[i];
    }
  }
  if (!backing || !mountpoint) {
    usage(argv[0]);
    return 2;
  }
  if (have_gone_after) {
    g.gone_limit = (int64_t)gone_after;
    g.limit_errno = g.gone_errno;
  }
  if (start_gone) g.gone = g.gone_errno;

  if (die_with_parent) {
    /* SIGTERM makes libfuse leave its loop and unmount cleanly. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
  }

  g.backing_fd = open(backing, O_RDWR | O_CLOEXEC);
  g.backing_writable = g.backing_fd >= 0;
  if (g.backing_fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    g.backing_fd = open(backing, O_RDONLY | O_CLOEXEC);
  if (g.backing_fd < 0) {
    fprintf(stderr, "faildisk_fuse: cannot open %s: %s\n", backing, strerror(errno));
    return 1;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_sigusr1;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, NULL);

  char* fargv[64];
  int fargc = 0;
  fargv[fargc++] = argv[0];
  fargv[fargc++] = "-f";
  fargv[fargc++] = "-s";
  fargv[fargc++] = "-o";
  fargv[fargc++] = "fsname=faildisk,subtype=faildisk";
  for (int i = 0; i < n_extra && fargc < 62; i++) fargv[fargc++] = extra[i];
  fargv[fargc++] = (char*)mountpoint;
  fargv[fargc] = NULL;
  int rc = fuse_main(fargc, fargv, &ops, NULL);
  close(g.backing_fd);
  free(extra);
  free(g.bad);
  return rc;
}
