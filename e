lumivane: Cannot write ./full.txt: No space left on device () <line 4 : d.txt>

[Lumivane : Error]
Error happened reading on line 4
in file d.txt.
VQ
Error point: ""
 () <line 4 : d.txt>
Cannot write ./full.txt: No space left on device
Check error position on the command prompt window.
