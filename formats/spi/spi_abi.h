/* Image and archive plug-ins: the functions a plug-in exports and the memory blocks it hands
 * back. Installed for plug-in authors; plain C, usable from C and C++.
 *
 * A plug-in is a shared object with C linkage. Every one exports GetPluginInfo and
 * IsSupported; an image plug-in (interface text "00IN") adds GetPictureInfo and GetPicture, an
 * archive plug-in ("00AM") GetFileInfo and GetFile. All return int32_t; 0 is success for the
 * Get functions.
 *
 * Blocks: what GetPicture and GetFile hand back is one malloc'd block each. Its first 8 bytes
 * hold the size of the data (little-endian, 64 bits), bytes 8 to 15 are reserved (zero), the
 * data starts at byte 16. The host reads at most that many bytes and frees the block with
 * free(), also when the call reports an error.
 */
#ifndef LUMIVANE_SPI_ABI_H
#define LUMIVANE_SPI_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Offset of the data inside a block, and the place of its size. */
#define SPI_BLOCK_HEADER 16

/* Results. */
#define SPI_OK 0
#define SPI_NOT_IMPLEMENTED (-1)
#define SPI_ABORTED 1       /* the progress callback asked to stop */
#define SPI_UNSUPPORTED 2   /* not a file this plug-in reads */
#define SPI_BROKEN 4        /* the file is damaged */
#define SPI_NO_MEMORY 5
#define SPI_READ_ERROR 6
#define SPI_OTHER_ERROR 8

/* Flags. The low byte's bit 7 asks for member names compared without regard to case. */
#define SPI_IGNORE_CASE 0x80u
#define SPI_TO_MEMORY 0x100u /* GetFile: deliver the member into a block */

/* Called now and then by long work: position and total in any unit; non-zero stops it. */
typedef int32_t (*SpiProgress)(int32_t position, int32_t total, intptr_t data);

/* An archive member's information, filled by GetFileInfo. The host reads position (byte 8)
 * and filesize (byte 16); the rest is for the plug-in's own use. */
typedef struct SpiFileInfo {
  uint8_t method[8];   /* packing method, text */
  uint32_t position;   /* where the member starts, as GetFile wants it */
  uint32_t compsize;   /* stored size */
  uint32_t filesize;   /* size once extracted */
  int32_t timestamp;   /* seconds since 1970 */
  char path[200];      /* folder inside the archive */
  char filename[200];  /* name inside the archive */
  uint32_t crc;
} SpiFileInfo;

/* no 0: interface text ("00IN", "00AM"); 1: a description; 2, 4, ...: filter texts
 * ("*.ppm;*.pgm"); 3, 5, ...: their descriptions. Returns the length written, 0 for no entry. */
typedef int32_t (*SpiGetPluginInfo)(int32_t no, char* buf, int32_t len);
/* head holds at least the file's first 2,048 bytes. Non-zero when the plug-in reads it. */
typedef int32_t (*SpiIsSupported)(const char* name, const void* head);
/* Not called by the host; exported for completeness. */
typedef int32_t (*SpiGetPictureInfo)(const char* name, intptr_t offset, uint32_t flag,
                                     void* info);
/* Hands back a BITMAPINFO block (header and colour table) and a block of the pixel rows. */
typedef int32_t (*SpiGetPicture)(const char* name, intptr_t offset, uint32_t flag, void** info,
                                 void** bits, SpiProgress progress, intptr_t data);
/* Fills record (an SpiFileInfo) for the member. */
typedef int32_t (*SpiGetFileInfo)(const char* archive, intptr_t offset, const char* member,
                                  uint32_t flag, void* record);
/* offset is the archive's offset plus the member's position; hands back the member's bytes. */
typedef int32_t (*SpiGetFile)(const char* archive, intptr_t offset, void** dest, uint32_t flag,
                              SpiProgress progress, intptr_t data);

#ifdef __cplusplus
}
#endif

#endif /* LUMIVANE_SPI_ABI_H */
