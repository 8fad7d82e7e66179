import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zvtest.session import Session  # noqa: E402


@pytest.fixture
def session(request):
    with Session(request.node.name) as s:
        yield s
