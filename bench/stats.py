"""Order statistics for the benchmark's samples."""

import math


def median(values):
    values = sorted(v for v in values if v is not None and not math.isnan(v))
    if not values:
        return None
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


def percentile(values, p):
    """Nearest-rank percentile: the smallest sample with at least p % of samples at or below."""
    values = sorted(values)
    if not values:
        return None
    return values[max(0, math.ceil(p / 100 * len(values)) - 1)]


def summary(values):
    return dict(n=len(values), p50=percentile(values, 50), p99=percentile(values, 99),
                max=max(values) if values else None)
