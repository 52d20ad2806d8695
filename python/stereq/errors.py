"""The package's one exception type for refusals by the C libraries."""


class StereqError(Exception):
    """A call into libstereq or libstereq_host was refused.

    `function` names the C function, `status` is its nonzero status code, and
    the message gives the library's reason where it gave one.
    """

    def __init__(self, function, status, reason, status_names=None):
        self.function = function
        self.status = status
        self.reason = reason
        self.status_names = status_names
        name = (status_names or {}).get(status, "error")
        super().__init__(f"{reason} ({function} returned status {status}: {name})")

    def __reduce__(self):  # crosses process boundaries (apply_files, Dask) intact
        return StereqError, (self.function, self.status, self.reason, self.status_names)
