"""What the progress= argument of save_local, save_s3 and to_memory becomes.

The native run calls the reporter on the calling thread with (done_rows, total_rows) as rows are
delivered, then closes it whether the run succeeded or not.
"""

import sys


class _Callback:
    """A user's callable of (done_rows, total_rows)."""

    def __init__(self, function):
        self._function = function

    def __call__(self, done_rows, total_rows):
        self._function(done_rows, total_rows)

    def close(self):
        pass


class _TqdmBar:
    """tqdm.auto's bar: a widget in a notebook, a text bar in a terminal."""

    def __init__(self, tqdm):
        self._tqdm = tqdm
        self._bar = None

    def __call__(self, done_rows, total_rows):
        if self._bar is None:
            self._bar = self._tqdm(total=total_rows, unit="row", leave=True)
        self._bar.update(done_rows - self._bar.n)

    def close(self):
        if self._bar is not None:
            self._bar.close()


class _TextBar:
    """A bar redrawn in place on standard error."""

    WIDTH = 40

    def __init__(self, stream):
        self._stream = stream
        self._drawn = False

    def __call__(self, done_rows, total_rows):
        fraction = done_rows / total_rows if total_rows else 1.0
        filled = int(fraction * self.WIDTH)
        self._stream.write(f"\r[{'#' * filled}{'.' * (self.WIDTH - filled)}] "
                           f"{fraction:4.0%} {done_rows}/{total_rows} rows")
        self._stream.flush()
        self._drawn = True

    def close(self):
        if self._drawn:
            self._stream.write("\n")
            self._stream.flush()


def text_bar(stream=None):
    """A plain bar on `stream` (standard error by default)."""
    return _TextBar(stream if stream is not None else sys.stderr)


def bar():
    """tqdm.auto's bar when tqdm is installed, else the plain bar on standard error."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return text_bar()
    return _TqdmBar(tqdm)


def reporter(progress):
    """The reporter of a progress= argument: None or False for none, True for a bar, or a
    callable of (done_rows, total_rows)."""
    if progress is None or progress is False:
        return None
    if progress is True:
        return bar()
    if callable(progress):
        return _Callback(progress)
    raise TypeError("progress must be None, True or a callable of (done_rows, total_rows), not "
                    f"{type(progress).__name__}")
