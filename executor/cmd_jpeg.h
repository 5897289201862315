// JPEG file command: JPGFIR turns a JPEG file losslessly together with its EXIF thumbnail.
#pragma once

// JPGFIR src angle dest. 0; every failure ends the script.
int cmdjpgfir();
