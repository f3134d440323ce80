"""Greets people by name."""

import sys


def greet(name: str) -> str:
    """Returns the greeting for one name."""
    name = name.strip() or "world"
    return f"Hello, {name}!"


def main(argv: list[str]) -> int:
    for name in argv or ["world"]:
        print(greet(name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
