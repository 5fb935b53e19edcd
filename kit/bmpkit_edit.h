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

#ifdef __cplusplus
}
#endif

#endif
