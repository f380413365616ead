# The twin of vector_loop.oru: an array('i') of n zeros read and written by
# index n times, its length from the command line, for counting instructions.
# A second argument `setup` makes the array and leaves the loop out.
import sys
from array import array

m = int(sys.argv[1])
a = array("i", bytes(4 * m))
if sys.argv[2:] != ["setup"]:
    for i in range(m):
        a[i] = a[i] + i
print(len(a))
