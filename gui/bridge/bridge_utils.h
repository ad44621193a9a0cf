/*
 * What only the GUI side can give the framework side: the user's home folder,
 * the run's private work folder, opening a web page in the browser, and the
 * conversion of label images between their raw form and image files.
 *
 * Label image: 200 x 300 pixels (portrait), 3 bytes per pixel (red, green,
 * blue), rows from top to bottom, each from left to right, no header:
 * TOLVAR_LABEL_BYTES bytes.
 *
 * The directory functions run on the main thread during start-up, the work
 * folder's removal at the run's end (see below); the image functions and
 * tolvarOpenUrl run on the framework thread.  No two threads
 * call them at the same time (module state, no lock), with one exception:
 * tolvarImageFromBuffer keeps no state of its own and also decodes the files
 * dropped on a form, on the main thread, once start-up has registered the
 * image handlers.  A returned text stays valid until the same function is
 * called again.
 */
#pragma once

enum {
    TOLVAR_LABEL_WIDTH = 200,
    TOLVAR_LABEL_HEIGHT = 300,
    TOLVAR_LABEL_BYTES = TOLVAR_LABEL_WIDTH * TOLVAR_LABEL_HEIGHT * 3,
    /* Longest encoded image accepted from outside. */
    TOLVAR_IMAGE_MAX_BYTES = 32 * 1024 * 1024,
};

/*
 * The run's private work folder (mode 0700 under the temporary directory,
 * made on the first call) for every work file: the layout tool's files, the
 * exported list, label JPEGs.  Null when it cannot be made or its path does
 * not fit 511 characters.
 */
const char *tolvarGetTempDir(void);
/* The user's home folder; null when unknown or longer than 511 characters. */
const char *tolvarGetHomeDir(void);

/*
 * Opens an http or https URL in the user's browser, or a file URL naming a
 * file directly inside the work folder (the exported list).  The URL goes to
 * the GUI thread, which starts xdg-open with it as one argument.  0 when it
 * was handed on, -1 when it was refused (logged).
 */
int tolvarOpenUrl(const char *url);

/*
 * Writes a label image (byteCount must be TOLVAR_LABEL_BYTES) to a new JPEG
 * file in the work folder and returns its name; the name is remembered for
 * tolvarRemoveTempFiles.  Null when nothing was written.
 */
const char *tolvarImageToFile(const unsigned char *image, long byteCount);
/*
 * Decodes image file bytes (PNG, JPEG, GIF, BMP, ICO) into a label image:
 * one wider than high is turned upright, then it is scaled to 200 x 300.
 * 0, or -1 with dest untouched.
 */
int tolvarImageFromBuffer(const unsigned char *bytes, long count, unsigned char *dest);
/*
 * Registers the image kinds the program reads: PNG, JPEG, GIF and ICO (BMP
 * needs none).  No other decoder is offered to outside data.  Idempotent.
 */
void tolvarRegisterImageHandlers(void);
/* Deletes every file tolvarImageToFile made; a failed delete is ignored. */
void tolvarRemoveTempFiles(void);
/*
 * Removes the work folder with everything in it (the layout tool's files hold
 * the wines' names), once the run is over: on the main thread after the
 * framework thread has stopped, or just before a restart ends the process.
 * It only reads the module's state, and the folder is not made again.
 */
void tolvarRemoveWorkDir(void);
