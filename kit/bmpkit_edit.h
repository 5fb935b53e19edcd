/* bmpkit: how the kit changes files on disk.
 *
 * Every page edit (bmpkit_add_page, bmpkit_replace_page, bmpkit_delete_page,
 * bmpkit_save with an edit, bmpkit_compact_icon) changes a copy beside the
 * file and puts it in place only once complete: the copy is a hidden
 * temporary in the file's folder (.bmpkit-..., or .bmptool-... for
 * bmptool), written to the disk, renamed over the file, and the folder
 * written to the disk after the rename, under the lock of the file (below).
 * Whenever the process stops (a failure, a signal, a kill, a power loss),
 * the path holds the old file or the new one. An edited icon holds exactly
 * its directory and its pages. A path that is not a regular file (a device,
 * or an open descriptor's /proc/self/fd/N, as a copy bmptool already
 * edits is) is edited where it is.
 *
 * The temporary is written only through the descriptor that made it: a
 * link planted where it lies redirects no write, and a temporary found
 * replaced fails the edit with the file untouched.
 *
 * Edits of one file take turns: an edit of an existing file holds an
 * advisory lock (flock) on the file itself, opened for writing, so only
 * those who may write the file can hold it up; it is taken again when a
 * rename put a new file in place while it waited. An edit that makes a new
 * file holds the lock of its folder instead (there is no file yet to lock).
 * A lock still held after bmpkit_set_lock_wait's seconds fails the edit
 * with the process that holds it named.
 *
 * A temporary left by a writer that was killed (each is locked by its
 * writer while it lives) is removed by the next edit of the same file,
 * which says so through the notice handler.
 */
#ifndef BMPKIT_EDIT_H
#define BMPKIT_EDIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites an icon or cursor file compactly, as above: its directory, then
 * its pages in order, nothing else (the module's own in-place edits leave
 * the space of a deleted or smaller page behind). */
BMPKIT_API int32_t bmpkit_compact_icon(const char* path);

/* How long an edit waits for another edit of the same file (default 60 s;
 * 0: not at all). Process-wide. */
BMPKIT_API void bmpkit_set_lock_wait(double seconds);

/* Removes the temporaries of every edit in flight in this process. It is
 * async-signal-safe: a host's handler of SIGINT or SIGTERM calls it before
 * it exits. The kit installs no signal handler of its own. */
BMPKIT_API void bmpkit_remove_temporaries(void);

/* What the kit tells the host beside results (stale temporaries removed):
 * one line of text, on the thread of the call. None by default. */
typedef void (*BmpkitNoticeFn)(const char* text, void* context);
BMPKIT_API void bmpkit_set_notice_handler(BmpkitNoticeFn handler, void* context);

/* ---- Output files: what the kit's edits are made of, for a host's own
 * writers (bmptool writes every output through one). ------------------ */

typedef struct BmpkitOutput BmpkitOutput;
enum {
  BMPKIT_OUTPUT_SYNC_ON_REPLACE = 0x1, /* on disk before it takes the name of a file it replaces */
  BMPKIT_OUTPUT_SYNC_ALWAYS = 0x2,     /* on disk before it takes its name, whatever is there */
  BMPKIT_OUTPUT_PAGE_EDIT = 0x4        /* an icon's page edit: the lock removes stale copies of
                                          the file, the commit writes the icon compactly */
};
/* Prepares to write path: a regular file or a free name through a copy
 * beside it (prefix .bmptool- or .bmpkit-, NULL: .bmpkit-), anything else
 * (a device, a pipe) directly. NULL on failure (bmpkit_last_error says
 * why). */
BMPKIT_API BmpkitOutput* bmpkit_output_begin(const char* path, const char* prefix);
BMPKIT_API void bmpkit_output_set_flags(BmpkitOutput* output, uint32_t flags);
/* The path a writer opens (/proc/self/fd/N of the copy, or the path itself
 * when there is no copy), valid until bmpkit_output_free. */
BMPKIT_API const char* bmpkit_output_write_path(const BmpkitOutput* output);
/* Writes size bytes as the whole of the file to be (the copy, or the path
 * itself when there is no copy): FLT_SUCCESS, or a failure with
 * bmpkit_last_error's reason. For a host whose bytes are already in memory. */
BMPKIT_API int32_t bmpkit_output_write(BmpkitOutput* output, const uint8_t* bytes, size_t size);
/* 1 when a copy is written, 0 when the path itself is. */
BMPKIT_API int32_t bmpkit_output_is_copy(const BmpkitOutput* output);
/* 1 when the file begin found at the path is other (by whatever name). */
BMPKIT_API int32_t bmpkit_output_replaces(const BmpkitOutput* output, const char* other);
/* Each: FLT_SUCCESS, or a failure with bmpkit_last_error's reason. The lock
 * is taken before an edit reads the file (the commit takes it otherwise);
 * copy_existing fills the copy with the file at the path; commit puts the
 * copy in place and releases the lock. */
BMPKIT_API int32_t bmpkit_output_lock(BmpkitOutput* output);
BMPKIT_API int32_t bmpkit_output_copy_existing(BmpkitOutput* output);
BMPKIT_API int32_t bmpkit_output_commit(BmpkitOutput* output);
/* Removes an uncommitted copy, releases the lock, frees output (NULL: no-op). */
BMPKIT_API void bmpkit_output_free(BmpkitOutput* output);

/* A temporary file from pattern (a path ending in XXXXXX), mode 0600,
 * listed for bmpkit_remove_temporaries until forgotten: the open
 * descriptor, its name in name (capacity bytes), *slot to forget; -1 with
 * errno on failure. */
BMPKIT_API int bmpkit_temporary_create(const char* pattern, char* name, size_t capacity, int32_t* slot);
BMPKIT_API void bmpkit_temporary_forget(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif
