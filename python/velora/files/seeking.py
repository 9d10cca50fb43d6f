"""The seeking half of a decrypting reader (velora's `DecryptedReader`, age's `AgeReader`).

A reader over a seekable input holds a `RandomAccess` and reads front to back like any other
until it first moves elsewhere; from then on every read opens the chunks at its offset. A reader
over anything else (a pipe, a socket, armour) has no `RandomAccess` and only "moves" to where it is.
"""

from __future__ import annotations

import io

from .ranges import RandomAccess

__all__ = ["RandomAccessReader"]


class RandomAccessReader:
    """The plaintext offset, `seek`'s arithmetic and reads at the offset, for a reader class to use."""

    _random: RandomAccess | None
    _offset: int  # plaintext position
    _seeking: bool  # whether reads go through `_random` (from the first move elsewhere on)

    def _start_seeking(self) -> None:
        """Called once, at the first move elsewhere: reads go through `_random` from then on."""
        self._seeking = True

    def _random_size(self) -> int:
        """The plaintext size of a seekable reader (once the final chunk has authenticated)."""
        if self._random is None:
            raise io.UnsupportedOperation("the plaintext size of a sequential input is known at its end only")
        return self._random.size

    def _seek(self, offset: int, whence: int) -> int:
        """`seek` on an open reader: the new offset, past the end allowed."""
        if isinstance(offset, bool) or not isinstance(offset, int):
            raise TypeError(f"offset must be an int, not {type(offset).__name__}")
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._offset + offset
        elif whence == io.SEEK_END:
            if self._random is None:
                raise io.UnsupportedOperation("this input is read front to back: it cannot seek from its end")
            target = self._random.size + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if target != self._offset:
            if self._random is None:
                raise io.UnsupportedOperation("this input is read front to back (a pipe, a socket or armour)")
            if not self._seeking:
                self._start_seeking()
        self._offset = target
        return target

    def _read_at(self, size: int | None, whole: bool) -> bytes:
        """A read of a seekable reader at its offset: ``size`` bytes (or to the end), in
        one piece of opened chunks unless ``whole``."""
        ra = self._random
        assert ra is not None
        if size is None or size < 0:
            size = max(0, ra.size - self._offset)
        parts = []
        while size > 0:
            part = ra.read(self._offset, size)
            if not part:
                break
            parts.append(part)
            self._offset += len(part)
            size -= len(part)
            if not whole:
                break
        return parts[0] if len(parts) == 1 else b"".join(parts)
